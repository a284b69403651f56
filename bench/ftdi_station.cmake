if(TARGET quobin-flash AND NOT WIN32)
  # The station through the FT4232H's model: four boards on one chip's four channels against one.
  add_executable(ftdi_station_bench ${CMAKE_CURRENT_LIST_DIR}/ftdi_station_bench.cpp)
  target_compile_definitions(ftdi_station_bench PRIVATE
    QUOBIN_FLASH_EXE="$<TARGET_FILE:quobin-flash>"
    QUOBIN_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
  add_dependencies(ftdi_station_bench quobin-flash avr_fullflash)
endif()

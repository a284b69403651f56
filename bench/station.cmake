if(TARGET quobin-board AND TARGET quobin-flash AND NOT WIN32)
  # The station's eight boards against one, each behind its own board program.
  add_executable(station_bench ${CMAKE_CURRENT_LIST_DIR}/station_bench.cpp)
  target_compile_definitions(station_bench PRIVATE
    QUOBIN_BOARD_EXE="$<TARGET_FILE:quobin-board>"
    QUOBIN_FLASH_EXE="$<TARGET_FILE:quobin-flash>"
    QUOBIN_FIXTURES_DIR="${CMAKE_BINARY_DIR}/fixtures")
  target_link_libraries(station_bench PRIVATE quobin_chip)
  add_dependencies(station_bench quobin-board quobin-flash avr_fullflash)
endif()

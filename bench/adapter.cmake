# Every adapter model of the board program, uploaded through with the upload profile and with
# --fast; the board starts with another program in its flash (--load-flash).
if(TARGET quobin-board AND TARGET quobin-flash)
  add_executable(adapter_bench ${CMAKE_CURRENT_LIST_DIR}/adapter_bench.cpp)
  target_link_libraries(adapter_bench PRIVATE quobin_isp quobin_hex quobin_serial quobin_link)
  # The new program fills 32 pages; the old one is a small program of another kind.
  quobin_avr_program(bench_fullflash SOURCE ${PROJECT_SOURCE_DIR}/tests/fixtures/fullflash.c
                     OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fixtures FILE_NAME fullflash)
  quobin_avr_program(bench_blink SOURCE ${PROJECT_SOURCE_DIR}/tests/fixtures/blink.c
                     OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fixtures FILE_NAME blink)
  add_dependencies(adapter_bench quobin-board quobin-flash avr_bench_fullflash avr_bench_blink)
  set(fixtures ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
  target_compile_definitions(adapter_bench PRIVATE
    QUOBIN_BOARD_EXE="$<TARGET_FILE:quobin-board>"
    QUOBIN_FLASH_EXE="$<TARGET_FILE:quobin-flash>"
    QUOBIN_NEW_HEX="${fixtures}/fullflash.hex" QUOBIN_NEW_BIN="${fixtures}/fullflash.bin"
    QUOBIN_OLD_HEX="${fixtures}/blink.hex" QUOBIN_OLD_BIN="${fixtures}/blink.bin")
endif()

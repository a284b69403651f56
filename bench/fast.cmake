# The fast profile against the upload profile, in-process and through the board program, and
# the EEPROM written and read back through the board program.
add_executable(fast_bench ${CMAKE_CURRENT_LIST_DIR}/fast_bench.cpp)
target_link_libraries(fast_bench PRIVATE quobin_isp quobin_sim quobin_hex)
# The EEPROM image avr-objcopy makes of a program with EEPROM data.
quobin_avr_program(bench_eeprom_table SOURCE ${PROJECT_SOURCE_DIR}/tests/fixtures/eeprom_table.c
                   OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/fixtures FILE_NAME eeprom_table)
add_dependencies(fast_bench avr_bench_eeprom_table)
target_compile_definitions(fast_bench PRIVATE
  QUOBIN_EEP_FILE="${CMAKE_CURRENT_BINARY_DIR}/fixtures/eeprom_table.eep")
if(TARGET quobin-board)
  target_compile_definitions(fast_bench PRIVATE QUOBIN_BOARD_EXE="$<TARGET_FILE:quobin-board>")
  add_dependencies(fast_bench quobin-board)
endif()

if(TARGET quobin-board)
  # Uploads through the board program while busy loops hold every processor but one.
  add_executable(busy_upload_bench ${CMAKE_CURRENT_LIST_DIR}/busy_upload_bench.cpp)
  target_link_libraries(busy_upload_bench PRIVATE quobin_isp quobin_serial quobin_link)
  target_compile_definitions(busy_upload_bench PRIVATE QUOBIN_BOARD_EXE="$<TARGET_FILE:quobin-board>")
  add_dependencies(busy_upload_bench quobin-board)
endif()

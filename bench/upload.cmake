add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp)
target_link_libraries(upload_bench PRIVATE quobin_isp quobin_sim)
if(TARGET quobin-board)
  # The socket case runs the board program as its own process, as a person uses it.
  target_compile_definitions(upload_bench PRIVATE QUOBIN_BOARD_EXE="$<TARGET_FILE:quobin-board>")
  add_dependencies(upload_bench quobin-board)
endif()

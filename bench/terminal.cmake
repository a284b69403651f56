# The terminal's reception tick on full memos (needs the window library).
if(TARGET quobin_ui)
  add_executable(terminal_bench ${CMAKE_CURRENT_LIST_DIR}/terminal_bench.cpp)
  target_link_libraries(terminal_bench PRIVATE quobin_ui quobin_recording)
endif()

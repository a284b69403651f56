# quobin-board: the simulated board served on a Unix socket (POSIX hosts).
if(TARGET quobin_sim AND NOT WIN32)
  add_executable(quobin-board ${CMAKE_CURRENT_LIST_DIR}/quobin_board.cpp)
  target_link_libraries(quobin-board PRIVATE quobin_sim)
endif()

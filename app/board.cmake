# quobin-board: the simulated board served on a Unix socket (POSIX hosts), built from board/,
# with its window when the Qt window library is built.
if(TARGET quobin_board)
  add_executable(quobin-board ${CMAKE_CURRENT_LIST_DIR}/quobin_board.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/board/command_line.cpp)
  target_link_libraries(quobin-board PRIVATE quobin_board quobin_hex quobin_version)
  if(TARGET quobin_board_window)
    target_link_libraries(quobin-board PRIVATE quobin_board_window)
    target_compile_definitions(quobin-board PRIVATE QUOBIN_BOARD_WINDOW=1)
  else()
    target_compile_definitions(quobin-board PRIVATE QUOBIN_BOARD_WINDOW=0)
  endif()
  install(TARGETS quobin-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

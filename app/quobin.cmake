# quobin: the window; configuration is the settings file alone (--help and --version aside).
if(TARGET quobin_ui)
  add_executable(quobin ${CMAKE_CURRENT_LIST_DIR}/quobin_main.cpp)
  target_link_libraries(quobin PRIVATE quobin_ui quobin_version)
  install(TARGETS quobin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

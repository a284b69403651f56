# quobin: the window; configuration is the settings file alone (--help and --version aside).
if(TARGET quobin_ui)
  add_executable(quobin ${CMAKE_CURRENT_LIST_DIR}/quobin_main.cpp)
  target_link_libraries(quobin PRIVATE quobin_ui quobin_version)
  # On Windows a program for the window, started without a console window of its own; --help
  # and --version still print where their output is redirected (a pipe or a file).
  set_target_properties(quobin PROPERTIES WIN32_EXECUTABLE ON)
  if(WIN32)
    quobin_windows_resources(quobin "Quobin Vantrel - ATtiny13-Programmiergerät")
  endif()
  install(TARGETS quobin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

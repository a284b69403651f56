# quobin: the window; configuration is the settings file alone (--help and --version aside).
if(TARGET quobin_ui)
  add_executable(quobin ${CMAKE_CURRENT_LIST_DIR}/quobin_main.cpp)
  target_link_libraries(quobin PRIVATE quobin_ui quobin_version)
  target_include_directories(quobin PRIVATE ${PROJECT_SOURCE_DIR})
  # Where the window starts: on Windows, installed for all users, each user's own folder.
  if(WIN32)
    target_sources(quobin PRIVATE ${CMAKE_CURRENT_LIST_DIR}/start_folder_win32.cpp)
    target_link_libraries(quobin PRIVATE shell32 ole32)
  else()
    target_sources(quobin PRIVATE ${CMAKE_CURRENT_LIST_DIR}/start_folder_none.cpp)
  endif()
  # On Windows a program for the window, started without a console window of its own; --help
  # and --version still print where their output is redirected (a pipe or a file).
  set_target_properties(quobin PROPERTIES WIN32_EXECUTABLE ON)
  if(WIN32)
    quobin_windows_resources(quobin "Quobin Vantrel - ATtiny13-Programmiergerät")
  endif()
  install(TARGETS quobin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

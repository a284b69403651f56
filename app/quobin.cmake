# quobin: the window, with no options; configuration is the settings file alone.
if(TARGET quobin_ui)
  add_executable(quobin ${CMAKE_CURRENT_LIST_DIR}/quobin_main.cpp)
  target_link_libraries(quobin PRIVATE quobin_ui)
endif()

# quobin-screenshot: pictures of the window with each panel shown in turn (scripts/screenshot).
if(TARGET quobin_ui)
  add_executable(quobin-screenshot ${CMAKE_CURRENT_LIST_DIR}/screenshot_main.cpp)
  target_link_libraries(quobin-screenshot PRIVATE quobin_ui)
endif()

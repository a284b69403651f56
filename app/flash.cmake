# quobin-flash: the headless uploader on the same core as the window. main() is in
# quobin_flash.cpp, its parts by concern in flash/.
add_executable(quobin-flash
  ${CMAKE_CURRENT_LIST_DIR}/quobin_flash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/check_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/station.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/station_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/station_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/serial_numbers.cpp)
# The station's system calls: its workers, signals and durable files.
if(WIN32)
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/station_win32.cpp)
else()
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/station_posix.cpp)
endif()
target_link_libraries(quobin-flash PRIVATE quobin_isp quobin_sim quobin_hex quobin_serial
                                           quobin_version)
install(TARGETS quobin-flash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

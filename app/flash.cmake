# quobin-flash: the headless uploader on the same core as the window. main() is in
# quobin_flash.cpp, its parts by concern in flash/.
add_executable(quobin-flash
  ${CMAKE_CURRENT_LIST_DIR}/quobin_flash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/check_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/json_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/make_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/make_runs.cpp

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
if(WIN32)
  quobin_windows_resources(quobin-flash "Quobin Vantrel - ATtiny13-Programmiergerät für die Kommandozeile")
endif()
target_link_libraries(quobin-flash PRIVATE quobin_isp quobin_sim quobin_hex quobin_serial
                                           quobin_version)
# ELF files (-U main.elf) through libelf (Debian's libelf-dev, from elfutils). A build without
# it (the Windows cross build) refuses ELF files and says how to make the hex file instead.
find_path(LIBELF_INCLUDE_DIR gelf.h)
find_library(LIBELF_LIBRARY elf)
if(LIBELF_INCLUDE_DIR AND LIBELF_LIBRARY AND NOT WIN32)
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/elf_file_libelf.cpp)
  target_include_directories(quobin-flash PRIVATE ${LIBELF_INCLUDE_DIR})
  target_link_libraries(quobin-flash PRIVATE ${LIBELF_LIBRARY})
  set(QUOBIN_FLASH_READS_ELF ON CACHE INTERNAL "quobin-flash reads ELF files through libelf")
else()
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/elf_file_none.cpp)
  set(QUOBIN_FLASH_READS_ELF OFF CACHE INTERNAL "quobin-flash reads ELF files through libelf")
endif()
install(TARGETS quobin-flash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

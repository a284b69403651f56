# quobin-flash: the headless uploader on the same core as the window. main() is in
# quobin_flash.cpp, its parts by concern in flash/.
add_executable(quobin-flash
  ${CMAKE_CURRENT_LIST_DIR}/quobin_flash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/station_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/check_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/json_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/make_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/make_runs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/make_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/port_open.cpp

  ${CMAKE_CURRENT_LIST_DIR}/flash/station.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/station_worker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/station_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/serial_numbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flash/record_sql.cpp)
# The station's record: SQLite (Debian's libsqlite3-dev) and PostgreSQL (libpq-dev), each
# left out when its library is not found (the Windows cross build), which the tool then says.
# QUOBIN_POSTGRESQL=OFF builds without PostgreSQL even where libpq is there.
option(QUOBIN_POSTGRESQL "quobin-flash keeps a station's record in PostgreSQL (libpq)" ON)
find_path(SQLITE3_INCLUDE_DIR sqlite3.h)
find_library(SQLITE3_LIBRARY sqlite3)
if(SQLITE3_INCLUDE_DIR AND SQLITE3_LIBRARY AND NOT WIN32)
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/record_sqlite.cpp)
  target_include_directories(quobin-flash PRIVATE ${SQLITE3_INCLUDE_DIR})
  target_link_libraries(quobin-flash PRIVATE ${SQLITE3_LIBRARY})
  set(QUOBIN_FLASH_SQLITE ON CACHE INTERNAL "quobin-flash keeps a record in SQLite")
else()
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/record_sqlite_none.cpp)
  set(QUOBIN_FLASH_SQLITE OFF CACHE INTERNAL "quobin-flash keeps a record in SQLite")
endif()
find_path(LIBPQ_INCLUDE_DIR libpq-fe.h PATH_SUFFIXES postgresql)
find_library(LIBPQ_LIBRARY pq)
if(QUOBIN_POSTGRESQL AND LIBPQ_INCLUDE_DIR AND LIBPQ_LIBRARY AND NOT WIN32)
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/record_postgresql.cpp)
  target_include_directories(quobin-flash PRIVATE ${LIBPQ_INCLUDE_DIR})
  target_link_libraries(quobin-flash PRIVATE ${LIBPQ_LIBRARY})
  set(QUOBIN_FLASH_POSTGRESQL ON CACHE INTERNAL "quobin-flash keeps a record in PostgreSQL")
else()
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/record_postgresql_none.cpp)
  set(QUOBIN_FLASH_POSTGRESQL OFF CACHE INTERNAL "quobin-flash keeps a record in PostgreSQL")
endif()
# The station's system calls: its workers, signals and durable files.
if(WIN32)
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/station_win32.cpp)
else()
  target_sources(quobin-flash PRIVATE ${CMAKE_CURRENT_LIST_DIR}/flash/station_posix.cpp)
endif()
if(WIN32)
  quobin_windows_resources(quobin-flash "Quobin Vantrel - ATtiny13-Programmiergerät für die Kommandozeile")
endif()
target_link_libraries(quobin-flash PRIVATE quobin_isp quobin_sim quobin_hex quobin_serial quobin_link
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

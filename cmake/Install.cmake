# What `cmake --install` puts beside the programs (whose rules are in app/*.cmake), laid out as
# a Debian system expects it under the prefix:
#   share/applications/quobin.desktop          the window's menu entry
#   share/icons/hicolor/*/apps/quobin.{svg,png} its icon, as drawn and in the usual sizes
#   share/quobin/examples/*.hex                the example programs for the board
#   share/man/man1/*.1.gz                      the programs' manual pages
#   share/doc/quobin/{copyright,changelog.gz}  what a Debian package carries
#   lib/udev/rules.d/60-quobin-ftdi.rules      (Linux) who may open an FTDI cable for bit-bang
# Windows builds install the programs alone, and the window's build the Windows folder around
# them (WindowsFolder.cmake).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsFolder.cmake)
  return()
endif()

set(QUOBIN_DATA_SOURCE_DIR ${PROJECT_SOURCE_DIR}/data)
set(QUOBIN_DATA_BINARY_DIR ${PROJECT_BINARY_DIR}/data)
set(QUOBIN_EXAMPLES_DIR ${CMAKE_INSTALL_FULL_DATADIR}/quobin/examples)
set(QUOBIN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quobin)
# PNG sizes of the icon: the menu, panel and window-list sizes of the hicolor theme.
set(QUOBIN_ICON_SIZES 16 22 24 32 48 64 128 256)

find_program(QUOBIN_RSVG_CONVERT rsvg-convert)
find_program(QUOBIN_GZIP gzip REQUIRED)

# The Debian changelog names the version it describes; it must be this project's version, so
# that the package and its changelog never disagree.
file(STRINGS ${QUOBIN_DATA_SOURCE_DIR}/debian/changelog quobin_changelog_head LIMIT_COUNT 1)
if(NOT quobin_changelog_head MATCHES "^quobin \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog begins with \"${quobin_changelog_head}\": "
                      "add an entry for version ${PROJECT_VERSION} at its top")
endif()
# Its closing line gives the package's maintainer and the date the manual pages carry
# (" -- Name <address>  Tue, 22 Dec 2026 06:35:12 +0000" gives "22 Dec 2026").
file(STRINGS ${QUOBIN_DATA_SOURCE_DIR}/debian/changelog quobin_changelog_trailer
     REGEX "^ -- " LIMIT_COUNT 1)
if(NOT quobin_changelog_trailer MATCHES
   "^ -- ([^<]+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+ [A-Z][a-z][a-z] [0-9]+) ")
  message(FATAL_ERROR "data/debian/changelog: no maintainer and date in "
                      "\"${quobin_changelog_trailer}\"")
endif()
set(QUOBIN_MAINTAINER "${CMAKE_MATCH_1}")
set(QUOBIN_MAN_DATE "${CMAKE_MATCH_2}")

# gzip -9n, as Debian compresses manual pages and changelogs: no name or time stamp inside, so
# the same text gives the same bytes. Makes <input>.gz beside <input>.
function(quobin_gzip_file input)
  add_custom_command(
    OUTPUT ${input}.gz
    COMMAND ${QUOBIN_GZIP} -9nkf ${input}
    DEPENDS ${input}
    COMMENT "gzip ${input}"
    VERBATIM)
endfunction()

set(quobin_data_outputs)

# The window: menu entry and icon.
if(TARGET quobin)
  install(FILES ${QUOBIN_DATA_SOURCE_DIR}/quobin.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${QUOBIN_DATA_SOURCE_DIR}/icons/quobin.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  if(QUOBIN_RSVG_CONVERT)
    foreach(size ${QUOBIN_ICON_SIZES})
      set(dir ${QUOBIN_DATA_BINARY_DIR}/icons/${size}x${size})
      add_custom_command(
        OUTPUT ${dir}/quobin.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND ${QUOBIN_RSVG_CONVERT} --width=${size} --height=${size}
                --output=${dir}/quobin.png ${QUOBIN_DATA_SOURCE_DIR}/icons/quobin.svg
        DEPENDS ${QUOBIN_DATA_SOURCE_DIR}/icons/quobin.svg
        COMMENT "rsvg-convert quobin.png ${size}x${size}"
        VERBATIM)
      list(APPEND quobin_data_outputs ${dir}/quobin.png)
      install(FILES ${dir}/quobin.png
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  else()
    message(WARNING "rsvg-convert not found (librsvg2-bin): the icon is installed as SVG only")
  endif()
endif()

# The example programs, as examples/CMakeLists.txt builds them.
if(NOT CMAKE_CROSSCOMPILING)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/examples/
          DESTINATION ${CMAKE_INSTALL_DATADIR}/quobin/examples
          FILES_MATCHING PATTERN "*.hex" PATTERN CMakeFiles EXCLUDE)
endif()

# Manual pages, written by hand in data/man; the version and the date of its changelog entry
# are filled in. tests/install checks that each page names every option its --help lists.
foreach(program quobin quobin-flash quobin-board)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${QUOBIN_DATA_BINARY_DIR}/man/${program}.1)
  configure_file(${QUOBIN_DATA_SOURCE_DIR}/man/${program}.1.in ${page} @ONLY)
  quobin_gzip_file(${page})
  list(APPEND quobin_data_outputs ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The udev rule that gives the user at the machine the FTDI cables, for bit-bang through
# libusb. Relative to the prefix: /usr/lib/udev/rules.d in the package.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${QUOBIN_DATA_SOURCE_DIR}/udev/60-quobin-ftdi.rules DESTINATION lib/udev/rules.d)
endif()

# Copyright and changelog, where Debian keeps them for every package.
configure_file(${QUOBIN_DATA_SOURCE_DIR}/debian/changelog
               ${QUOBIN_DATA_BINARY_DIR}/doc/changelog COPYONLY)
quobin_gzip_file(${QUOBIN_DATA_BINARY_DIR}/doc/changelog)
list(APPEND quobin_data_outputs ${QUOBIN_DATA_BINARY_DIR}/doc/changelog.gz)
install(FILES ${QUOBIN_DATA_SOURCE_DIR}/debian/copyright
              ${QUOBIN_DATA_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${QUOBIN_DOC_DIR})

add_custom_target(quobin_data ALL DEPENDS ${quobin_data_outputs})

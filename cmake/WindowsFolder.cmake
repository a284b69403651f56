# The Windows folder: what `cmake --install` lays into the prefix of the window's Windows build
# (the windows-window preset) so that the folder runs on a Windows machine with nothing
# installed, and what the installer (installer/quobin.nsi) packs:
#   quobin.exe, quobin-flash.exe       the programs (app/*.cmake), at the folder's top
#   *.dll                              every DLL the programs and the plugins below import that
#                                      is not Windows' own: Qt's and the MinGW runtime's, found
#                                      from their import tables at install time
#   qt.conf                            tells Qt that its plugins and translations are here
#   plugins/platforms/qwindows.dll     the Windows platform, and qoffscreen.dll (no display)
#   plugins/styles/*.dll               the native Windows styles
#   translations/qtbase_de.qm          the toolkit's German (buttons of the message boxes)
#   fonts/                             the bitmap faces the window draws with (fonts-wine) and
#                                      DejaVu Sans, the circuit drawing's labels (fonts-dejavu-core)
#   examples/*.hex                     the example programs for the board
#   licenses/                          Qt's licence texts
#   LIESMICH.txt                       where Delmic.ini and Init.hex live
if(NOT TARGET quobin)
  return()
endif()

set(QUOBIN_QT_PREFIX ${QUOBIN_QT_MINGW}/mingw)
# The compiler's own runtime DLLs, where this compiler keeps them.
set(quobin_runtime_dirs)
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  get_filename_component(dir ${path} DIRECTORY)
  get_filename_component(dir ${dir} REALPATH)
  list(APPEND quobin_runtime_dirs ${dir})
endforeach()

# Wine's builds of Windows' own DLLs: an import the folder does not carry must be one of them.
set(QUOBIN_WINDOWS_DLL_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows
    CACHE PATH "A folder of Windows' system DLLs (Wine's), to tell system imports from missing ones")

set(quobin_platforms ${QUOBIN_QT_PREFIX}/plugins/platforms/qwindows.dll
                     ${QUOBIN_QT_PREFIX}/plugins/platforms/qoffscreen.dll)
file(GLOB quobin_styles ${QUOBIN_QT_PREFIX}/plugins/styles/*.dll)
install(FILES ${quobin_platforms} DESTINATION plugins/platforms)
install(FILES ${quobin_styles} DESTINATION plugins/styles)

# Qt takes its paths from a qt.conf beside the program, relative to the folder.
file(WRITE ${PROJECT_BINARY_DIR}/windows/qt.conf
     "[Paths]\r\nPrefix = .\r\nPlugins = plugins\r\nTranslations = translations\r\n")
install(FILES ${PROJECT_BINARY_DIR}/windows/qt.conf DESTINATION .)

find_file(QUOBIN_QTBASE_DE qtbase_de.qm PATHS /usr/share/qt6/translations NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH)
if(QUOBIN_QTBASE_DE)
  install(FILES ${QUOBIN_QTBASE_DE} DESTINATION translations)
else()
  message(WARNING "qtbase_de.qm not found (qt6-translations-l10n): the folder's dialogs speak English")
endif()

# The faces of ui/fonts.cpp, from Debian's fonts-wine (LGPL 2.1, whose text goes with them).
set(quobin_font_dir /usr/share/wine/fonts)
foreach(face ms_sans_serif.ttf courier.ttf)
  if(NOT EXISTS ${quobin_font_dir}/${face})
    message(FATAL_ERROR "${quobin_font_dir}/${face} is missing (Debian: fonts-wine)")
  endif()
  install(FILES ${quobin_font_dir}/${face} DESTINATION fonts)
endforeach()
install(FILES /usr/share/doc/fonts-wine/copyright DESTINATION fonts RENAME COPYRIGHT-fonts-wine.txt
        OPTIONAL)
# The face of the circuit drawing's labels (gui/circuit.svg, loaded by gui/circuit.cpp), from
# Debian's fonts-dejavu-core (the Bitstream Vera licence, whose text goes with it). Windows has
# no DejaVu Sans of its own.
set(quobin_label_font_dir /usr/share/fonts/truetype/dejavu)
set(quobin_label_faces DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSans-Oblique.ttf)
foreach(face ${quobin_label_faces})
  if(NOT EXISTS ${quobin_label_font_dir}/${face})
    message(FATAL_ERROR "${quobin_label_font_dir}/${face} is missing (Debian: fonts-dejavu-core)")
  endif()
  install(FILES ${quobin_label_font_dir}/${face} DESTINATION fonts)
endforeach()
install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION fonts
        RENAME COPYRIGHT-fonts-dejavu.txt OPTIONAL)

# Qt's licence texts (scripts/build-qt-mingw keeps them with its DLLs).
install(DIRECTORY ${QUOBIN_QT_PREFIX}/licenses/ DESTINATION licenses)

install(DIRECTORY ${PROJECT_BINARY_DIR}/examples/ DESTINATION examples
        FILES_MATCHING PATTERN "*.hex" PATTERN CMakeFiles EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/installer/LIESMICH.txt DESTINATION .)

# The DLLs, from the import tables of what is installed (WindowsImports.cmake), after every
# other file of the folder is in place.
install(CODE "
  set(FOLDER \"\${CMAKE_INSTALL_PREFIX}\")
  set(OBJDUMP \"${CMAKE_OBJDUMP}\")
  set(DIRECTORIES \"${QUOBIN_QT_PREFIX}/bin;${quobin_runtime_dirs}\")
  set(WINDOWS_DLL_DIR \"${QUOBIN_WINDOWS_DLL_DIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/WindowsImports.cmake\" NO_POLICY_SCOPE)
")

# The build's own programs (the tests, quobin-screenshot.exe) run from bin/ under Wine as the
# folder's do: Qt's plugins and the translations through a qt.conf there, the faces in
# bin/fonts. Qt's and the compiler's DLLs come from WINEPATH (scripts/test-windows-window).
if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
  set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  file(MAKE_DIRECTORY ${bin}/fonts ${bin}/translations)
  file(COPY ${quobin_font_dir}/ms_sans_serif.ttf ${quobin_font_dir}/courier.ttf
       DESTINATION ${bin}/fonts)
  foreach(face ${quobin_label_faces})
    file(COPY ${quobin_label_font_dir}/${face} DESTINATION ${bin}/fonts)
  endforeach()
  if(QUOBIN_QTBASE_DE)
    file(COPY ${QUOBIN_QTBASE_DE} DESTINATION ${bin}/translations)
  endif()
  file(WRITE ${bin}/qt.conf
       "[Paths]\r\nPrefix = Z:${QUOBIN_QT_PREFIX}\r\nTranslations = Z:${bin}/translations\r\n")
endif()

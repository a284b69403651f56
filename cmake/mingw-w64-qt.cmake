# The window's cross build for 64-bit Windows: the core's MinGW-w64 toolchain (mingw-w64.cmake)
# with the Qt that scripts/build-qt-mingw builds for it. QUOBIN_QT_MINGW (a cache variable or
# the environment) names that Qt's cache folder, as `scripts/build-qt-mingw --print-prefix`
# prints it: its mingw/ holds the Windows Qt, its host/ the tools of the same version that the
# build runs (moc, rcc).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

if(NOT QUOBIN_QT_MINGW AND DEFINED ENV{QUOBIN_QT_MINGW})
  set(QUOBIN_QT_MINGW $ENV{QUOBIN_QT_MINGW})
endif()
if(NOT QUOBIN_QT_MINGW OR NOT EXISTS ${QUOBIN_QT_MINGW}/mingw/lib/cmake/Qt6/Qt6Config.cmake)
  message(FATAL_ERROR "mingw-w64-qt.cmake: QUOBIN_QT_MINGW ('${QUOBIN_QT_MINGW}') is not a Qt "
                      "built by scripts/build-qt-mingw; run that script and pass the folder "
                      "it prints with --print-prefix")
endif()
# try_compile() projects read the toolchain again; they get the same folder.
set(ENV{QUOBIN_QT_MINGW} ${QUOBIN_QT_MINGW})

set(QT_HOST_PATH ${QUOBIN_QT_MINGW}/host)
list(APPEND CMAKE_FIND_ROOT_PATH ${QUOBIN_QT_MINGW}/mingw)
list(APPEND CMAKE_PREFIX_PATH ${QUOBIN_QT_MINGW}/mingw)

# Qt's DLLs use the MinGW runtime DLLs (libstdc++, libgcc, winpthread); the programs use the
# same ones rather than static copies of their own, so that one C++ runtime serves the whole
# process. The Windows folder ships them beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
set(CMAKE_STRIP ${MINGW_TRIPLE}-strip)
set(CMAKE_OBJDUMP ${MINGW_TRIPLE}-objdump)

# The Windows programs' resources: the icon the Linux desktop entry uses (data/icons/quobin.svg,
# drawn by rsvg-convert in the sizes Windows shows and packed by data/windows/make-ico.py), the
# version information from project(), and the manifest (the user's own rights, per-monitor DPI
# awareness, long paths, the common controls of version 6).
#   quobin_windows_resources(<target> <description>)
if(NOT WIN32)
  return()
endif()

set(QUOBIN_PUBLISHER "Quobin Vantrel project")
set(QUOBIN_RES_COPYRIGHT "2026 Quobin Vantrel developers")
# The sizes of a Windows icon: small icons, the task bar, Explorer's views up to "extra large".
set(QUOBIN_WINDOWS_ICON_SIZES 16 20 24 32 40 48 64 256)
find_program(QUOBIN_RSVG_CONVERT rsvg-convert REQUIRED)
find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(QUOBIN_WINDOWS_ICON ${PROJECT_BINARY_DIR}/windows/quobin.ico)
set(quobin_icon_pngs)
foreach(size ${QUOBIN_WINDOWS_ICON_SIZES})
  set(png ${PROJECT_BINARY_DIR}/windows/icon-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/windows
    COMMAND ${QUOBIN_RSVG_CONVERT} --width=${size} --height=${size} --output=${png}
            ${PROJECT_SOURCE_DIR}/data/icons/quobin.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/data/icons/quobin.svg
    VERBATIM)
  list(APPEND quobin_icon_pngs ${png})
endforeach()
add_custom_command(
  OUTPUT ${QUOBIN_WINDOWS_ICON}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/data/windows/make-ico.py
          ${QUOBIN_WINDOWS_ICON} ${quobin_icon_pngs}
  DEPENDS ${quobin_icon_pngs} ${PROJECT_SOURCE_DIR}/data/windows/make-ico.py
  COMMENT "quobin.ico"
  VERBATIM)
add_custom_target(quobin_windows_icon DEPENDS ${QUOBIN_WINDOWS_ICON})

# "0.1" gives 0,1,0,0 and 0.1.0.0.
set(quobin_version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR})
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    list(APPEND quobin_version_parts 0)
  else()
    list(APPEND quobin_version_parts ${PROJECT_VERSION_${part}})
  endif()
endforeach()
string(REPLACE ";" "," QUOBIN_RES_VERSION_COMMAS "${quobin_version_parts}")
string(REPLACE ";" "." QUOBIN_RES_VERSION_DOTS "${quobin_version_parts}")

function(quobin_windows_resources target description)
  set(QUOBIN_RES_INTERNAL ${target})
  set(QUOBIN_RES_DESCRIPTION "${description}")
  set(QUOBIN_RES_ICON ${QUOBIN_WINDOWS_ICON})
  set(dir ${PROJECT_BINARY_DIR}/windows/${target})
  set(QUOBIN_RES_MANIFEST ${dir}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/quobin.manifest.in ${QUOBIN_RES_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/resources.rc.in ${dir}/resources.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/resources.rc)
  set_source_files_properties(${dir}/resources.rc PROPERTIES
    OBJECT_DEPENDS "${QUOBIN_WINDOWS_ICON};${QUOBIN_RES_MANIFEST}")
  add_dependencies(${target} quobin_windows_icon)
endfunction()

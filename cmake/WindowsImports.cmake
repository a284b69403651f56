# Copies into FOLDER every DLL that the programs and plugins there import, directly or through
# one another, that is found in one of DIRECTORIES (Qt's and the compiler's DLL folders); an
# import found in none of them must be one of Windows' own DLLs (a file in WINDOWS_DLL_DIR,
# Wine's builds of them) or an API set (api-ms-*, ext-ms-*), else the install fails. Windows
# compares DLL names without case, so the lookups here do too. Run at install time:
#   cmake -DFOLDER=... -DOBJDUMP=... -DDIRECTORIES=a;b -DWINDOWS_DLL_DIR=... -P WindowsImports.cmake
# or included from an install(CODE) with the same variables set.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...) in an install script
file(GLOB_RECURSE queue "${FOLDER}/*.exe" "${FOLDER}/*.dll")
set(seen)
foreach(file ${queue})
  get_filename_component(name ${file} NAME)
  string(TOLOWER ${name} name)
  list(APPEND seen ${name})
endforeach()

# Every DLL the search folders hold, by its lower-case name.
set(available)
foreach(dir ${DIRECTORIES})
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll ${dlls})
    get_filename_component(name ${dll} NAME)
    string(TOLOWER ${name} name)
    if(NOT DEFINED path_of_${name})
      set(path_of_${name} ${dll})
    endif()
  endforeach()
endforeach()

set(copied 0)
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(line ${imports})
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lower})
    if(DEFINED path_of_${lower})
      file(COPY ${path_of_${lower}} DESTINATION ${FOLDER})
      get_filename_component(base ${path_of_${lower}} NAME)
      list(APPEND queue ${FOLDER}/${base})
      math(EXPR copied "${copied} + 1")
    elseif(lower MATCHES "^(api|ext)-ms-")
      # an API set, which Windows resolves itself
    elseif(EXISTS "${WINDOWS_DLL_DIR}" AND NOT EXISTS "${WINDOWS_DLL_DIR}/${lower}")
      message(FATAL_ERROR "${file} imports ${name}, which is neither in Qt's or the compiler's "
                          "folders nor one of Windows' DLLs")
    endif()
  endforeach()
endwhile()
message(STATUS "Windows folder: ${copied} DLLs from the import tables")

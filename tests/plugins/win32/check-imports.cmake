# cmake -DOBJDUMP=... -DDLL=... -DALLOWED=a.dll;b.dll -P check-imports.cmake
# Fails when the DLL imports from a DLL outside ALLOWED: a test plug-in that needed, say,
# libgcc_s_dw2-1.dll would not load under the helper, and one meant to do without the C runtime
# would show nothing.
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${DLL}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
string(TOLOWER "${ALLOWED}" allowed)
foreach(line ${lines})
  string(REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" name)
  if(NOT name IN_LIST allowed)
    message(FATAL_ERROR "${DLL} imports from ${name}; it may import only from ${ALLOWED}")
  endif()
endforeach()

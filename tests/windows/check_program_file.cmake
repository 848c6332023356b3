# cmake -DPROGRAM=countdown.exe -DOBJDUMP=objdump -P check_program_file.cmake
# Fails unless PROGRAM is a PE32 console program for Intel 386 that imports
# only the system's own DLLs, and _getch from msvcrt.dll.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()

foreach(expected "file format pei-i386" "(Windows CUI)")
  string(FIND "${headers}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} lacks '${expected}'")
  endif()
endforeach()

# Each import is listed under the name of the DLL it comes from.
string(REPLACE ";" "," headers "${headers}")
string(REPLACE "\n" ";" lines "${headers}")
set(dll "")
set(dlls "")
set(getch_from "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: (.+)$")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    list(APPEND dlls ${dll})
    if(NOT dll MATCHES "^(kernel32|msvcrt)\\.dll$")
      message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows lacks")
    endif()
  elseif(line MATCHES "[ \t]_getch$")
    set(getch_from ${dll})
  endif()
endforeach()
if(NOT getch_from STREQUAL "msvcrt.dll")
  message(FATAL_ERROR "${PROGRAM} does not import _getch from msvcrt.dll")
endif()
message(STATUS "${PROGRAM}: PE32 console program for i386, imports ${dlls}")

# Fails unless the program file imports only DLLs that Windows always loads from its own folder.
#
# Usage: cmake -DOBJDUMP=<objdump> -DPROGRAM=<exe> -P check_imports.cmake
# A MinGW runtime DLL (libstdc++, libgcc_s, libwinpthread) here would mean the static link broke:
# the program would not start on a machine without MinGW. Any other DLL (bcrypt.dll, say) is
# looked for beside the program first, before any of its code runs: one planted in a Downloads
# folder would run with the user's rights. The list holds Windows' known DLLs, which are always
# taken from the system folder, and comctl32.dll, which the manifest binds to the system's
# side-by-side copy.
cmake_minimum_required(VERSION 3.25)
set(allowed
  kernel32.dll user32.dll gdi32.dll shell32.dll advapi32.dll ws2_32.dll ole32.dll msvcrt.dll
  comctl32.dll)

execute_process(COMMAND "${OBJDUMP}" -p "${PROGRAM}" OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed (${result})")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
  message(FATAL_ERROR "no imported DLLs found in ${PROGRAM}: is it a Windows program?")
endif()
set(unexpected "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll_lower)
  if(dll_lower IN_LIST allowed)
    message(STATUS "ok   ${dll}")
  else()
    list(APPEND unexpected "${dll}")
  endif()
endforeach()
if(unexpected)
  message(FATAL_ERROR "${PROGRAM} needs DLLs beyond Windows' own: ${unexpected}")
endif()

cmake_minimum_required(VERSION 3.25)
# Checks a Windows binary with objdump -p, as a user would before shipping it:
#  - it imports only from system DLLs (no MinGW runtime DLL must be shipped beside it);
#  - with DEF given, its export names are exactly the names that the module-definition
#    file exports.
# cmake -DOBJDUMP=... -DFILE=Kavrel.dll [-DDEF=kavrel.def] -P check_pe_file.cmake

set(system_dlls
  advapi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll)

execute_process(COMMAND ${OBJDUMP} -p ${FILE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${FILE} failed (${rc})")
endif()

set(failures "")
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports)
  string(APPEND failures "no imports found; is this a PE file?\n")
endif()
foreach(line IN LISTS imports)
  string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST system_dlls)
    string(APPEND failures "imports from ${dll}, which is not a system DLL\n")
  endif()
  message(STATUS "import: ${dll}")
endforeach()

if(DEF)
  # Names from the "[Ordinal/Name Pointer] Table" section, one "\t[   n] Name" line each,
  # up to the next empty line. Brackets are replaced first: CMake lists treat them
  # specially.
  string(REPLACE "[" "<" dump "${dump}")
  string(REPLACE "]" ">" dump "${dump}")
  string(FIND "${dump}" "<Ordinal/Name Pointer> Table\n" start)
  set(exported "")
  if(start GREATER_EQUAL 0)
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\t< *[0-9]+> [^\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\t< *[0-9]+> " "" name "${entry}")
      list(APPEND exported "${name}")
    endforeach()
  endif()

  # Export names from the .def file: the first word of each line after EXPORTS.
  file(STRINGS ${DEF} def_lines)
  set(expected "")
  set(in_exports OFF)
  foreach(line IN LISTS def_lines)
    string(REGEX REPLACE ";.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    elseif(line STREQUAL "EXPORTS")
      set(in_exports ON)
    elseif(in_exports)
      string(REGEX MATCH "^[^ =]+" name "${line}")
      list(APPEND expected "${name}")
    endif()
  endforeach()

  list(SORT exported)
  list(SORT expected)
  list(LENGTH expected count)
  message(STATUS "exports: ${exported}")
  if(NOT exported STREQUAL expected)
    set(missing ${expected})
    if(exported)
      list(REMOVE_ITEM missing ${exported})
    endif()
    set(extra ${exported})
    if(expected)
      list(REMOVE_ITEM extra ${expected})
    endif()
    string(APPEND failures "exports differ from ${DEF}; missing: ${missing}; not listed: ${extra}\n")
  elseif(count EQUAL 0)
    string(APPEND failures "${DEF} lists no exports\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${FILE}:\n${failures}")
endif()
message(STATUS "${FILE}: imports only system DLLs")

# Reads a built Kestrane.dll back and fails unless its export table is exactly the host's: the
# eight names, undecorated, at their ordinals, and nothing else.
#   cmake -DOBJDUMP=<objdump> -DDLL=<Kestrane.dll> -P CheckExports.cmake
set(expected 1:HMSvrFreeGlobal 2:HMSvrSetGlobal 3:FreeGlobal 4:SetGlobal
             5:HMSFreeGlobal 6:HMSSetGlobal 7:DoMessage 8:ShowForm)

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${DLL}")
endif()

string(REGEX MATCH "Ordinal Base[\t ]+([0-9]+)" _ "${dump}")
set(base "${CMAKE_MATCH_1}")
string(REGEX MATCH "Export Address Table[\t ]+([0-9a-fA-F]+)" _ "${dump}")
set(address_count "${CMAKE_MATCH_1}")
string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[\t ]+([0-9a-fA-F]+)" _ "${dump}")
set(name_count "${CMAKE_MATCH_1}")
if(base STREQUAL "" OR NOT address_count STREQUAL "00000008" OR NOT name_count STREQUAL "00000008")
  message(FATAL_ERROR "${DLL}: expected 8 exports, all named, found base '${base}', "
                      "${address_count} addresses, ${name_count} names")
endif()

# Name table rows: "[ i] name" (ordinal = base + i), or "[ i] +base[ ordinal] name".
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
string(SUBSTRING "${dump}" ${start} -1 table)
string(REGEX REPLACE "\n\n.*" "" table "${table}")
string(REGEX MATCHALL "\t\\[[^\n]+" rows "${table}")
set(found)
foreach(row IN LISTS rows)
  if(row MATCHES "\\+base\\[ *([0-9]+)\\] +([^ ]+)$")
    set(ordinal ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
  elseif(row MATCHES "^\t\\[ *([0-9]+)\\] +([^ ]+)$")
    math(EXPR ordinal "${base} + ${CMAKE_MATCH_1}")
    set(name ${CMAKE_MATCH_2})
  else()
    message(FATAL_ERROR "${DLL}: unreadable export row '${row}'")
  endif()
  list(APPEND found "${ordinal}:${name}")
endforeach()
# The name table is in name order: compare ordinal:name pairs in ordinal order.
list(SORT found COMPARE NATURAL)

if(NOT found STREQUAL expected)
  string(REPLACE ";" " " found_text "${found}")
  string(REPLACE ";" " " expected_text "${expected}")
  message(FATAL_ERROR "${DLL}: exports differ from the host's table.\n"
                      "  found:    ${found_text}\n  expected: ${expected_text}")
endif()

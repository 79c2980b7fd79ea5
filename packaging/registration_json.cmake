# The registration's description (registration.cmake) and the writer of its
# Linux form, the JSON file: included by packaging/ and by cli/ (whose
# `vexilor register` starts from the same file).
include(${CMAKE_CURRENT_LIST_DIR}/registration.cmake)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/registration.cmake)

# Splits an entry of the description into the variables named.
function(vexilor_registration_entry entry)
  string(REPLACE "|" ";" fields "${entry}")
  set(i 0)
  foreach(name IN LISTS ARGN)
    list(GET fields ${i} field)
    set(${name} "${field}" PARENT_SCOPE)
    math(EXPR i "${i} + 1")
  endforeach()
endfunction()

# A text in double quotes with backslashes and quotes escaped: a JSON string,
# and a .reg file's string alike.
function(vexilor_quoted_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# vexilor_write_json(<file> <library path> [SETTINGS]): the Linux registration,
# with the settings' example values when SETTINGS is given.
function(vexilor_write_json file library)
  set(members "")
  foreach(entry IN LISTS VEXILOR_REGISTRATION_VALUES)
    vexilor_registration_entry("${entry}" reg member kind data)
    if(member STREQUAL "-")
      continue()
    elseif(kind STREQUAL "text")
      vexilor_quoted_string(value "${data}")
    elseif(kind STREQUAL "protocol")
      set(value true)
    elseif(kind STREQUAL "library")
      vexilor_quoted_string(value "${library}")
    else()
      message(FATAL_ERROR "registration.cmake: ${member} has a kind the JSON file cannot hold: ${kind}")
    endif()
    list(APPEND members "  \"${member}\": ${value}")
  endforeach()
  if("SETTINGS" IN_LIST ARGN)
    foreach(entry IN LISTS VEXILOR_REGISTRATION_SETTINGS)
      vexilor_registration_entry("${entry}" name kind example)
      if(kind STREQUAL "text")
        vexilor_quoted_string(value "${example}")
      else()
        set(value "${example}")
      endif()
      list(APPEND members "  \"${name}\": ${value}")
    endforeach()
  endif()
  list(JOIN members ",\n" body)
  file(CONFIGURE OUTPUT ${file} CONTENT "{\n${body}\n}\n" @ONLY)
endfunction()

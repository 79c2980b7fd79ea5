# The Windows build: the exports of zorb32.dll and fwupdate.exe by .def file,
# and the J2534 test client that runs under Wine (tests/wine). Included by
# updater/CMakeLists.txt when building for Windows.
#
# cmake/zorb32.def lists every export once. From it this file writes, for the
# architecture being built:
#   zorb32.def        the linker's .def: on i686 each stdcall operation under
#                     its decorated name (PassThruOpen@8) and under its plain
#                     name (PassThruOpen = PassThruOpen@8); plain names on x86_64
#   zorb32_exports.inc  the plain names, one C string per line, for the client

set(VEXILOR_EXPORT_LIST ${PROJECT_SOURCE_DIR}/cmake/zorb32.def)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${VEXILOR_EXPORT_LIST})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(vexilor_decorated_exports ON)
else()
  set(vexilor_decorated_exports OFF)
endif()

file(STRINGS ${VEXILOR_EXPORT_LIST} vexilor_export_lines)
set(vexilor_def "; Written by cmake/windows.cmake from cmake/zorb32.def.\nEXPORTS\n")
set(vexilor_inc "// Written by cmake/windows.cmake from cmake/zorb32.def.\n")
set(vexilor_export_count 0)
foreach(line IN LISTS vexilor_export_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^;" OR line STREQUAL "EXPORTS")
    continue()
  endif()
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)$")
    set(plain ${CMAKE_MATCH_1})
    if(vexilor_decorated_exports)
      string(APPEND vexilor_def "    ${line}\n    ${plain} = ${line}\n")
    else()
      string(APPEND vexilor_def "    ${plain}\n")
    endif()
  elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    set(plain ${line})
    string(APPEND vexilor_def "    ${plain}\n")
  else()
    message(FATAL_ERROR "cmake/zorb32.def: cannot read the export line '${line}'")
  endif()
  string(APPEND vexilor_inc "\"${plain}\",\n")
  math(EXPR vexilor_export_count "${vexilor_export_count} + 1")
endforeach()
if(vexilor_export_count EQUAL 0)
  message(FATAL_ERROR "cmake/zorb32.def lists no exports")
endif()

set(VEXILOR_DEF_FILE ${CMAKE_BINARY_DIR}/exports/zorb32.def)
set(VEXILOR_EXPORTS_INC ${CMAKE_BINARY_DIR}/exports/zorb32_exports.inc)
file(CONFIGURE OUTPUT ${VEXILOR_DEF_FILE} CONTENT "${vexilor_def}" @ONLY)
file(CONFIGURE OUTPUT ${VEXILOR_EXPORTS_INC} CONTENT "${vexilor_inc}" @ONLY)

# Both binaries export the same set; the .def alone decides what is exported.
target_sources(zorb32 PRIVATE ${VEXILOR_DEF_FILE})
# CMake hands a .def to the linker only for libraries: the executable gets it
# as a link argument. Its names also pull the units that define them out of
# the static core.
target_link_options(fwupdate PRIVATE ${VEXILOR_DEF_FILE})
set_target_properties(zorb32 fwupdate PROPERTIES LINK_DEPENDS ${VEXILOR_DEF_FILE})

# The J2534 client of the Wine suite: loads zorb32.dll at run time, as a
# diagnostic application does, so it links nothing of the system.
if(VEXILOR_TESTS)
  add_executable(j2534_client ${PROJECT_SOURCE_DIR}/tests/wine/client.cpp)
  target_include_directories(j2534_client PRIVATE ${PROJECT_SOURCE_DIR}
                             ${CMAKE_BINARY_DIR}/exports)
endif()

# The Windows build: the exports of zorb32.dll and fwupdate.exe by .def file,
# and the J2534 test client that runs under Wine (tests/wine). Included by
# updater/CMakeLists.txt when building for Windows; the 04.04 front end
# (passthru0404/) writes its .def with the same function.
#
# An export list (cmake/zorb32.def, cmake/vexilor0404.def) lists every export
# once. From it vexilor_write_exports writes, for the architecture being built:
#   <name>.def          the linker's .def: on i686 each stdcall operation under
#                       its decorated name (PassThruOpen@8) and under its plain
#                       name (PassThruOpen = PassThruOpen@8); plain names on x86_64
#   <name>_exports.inc  the plain names, one C string per line, for a client
#   <name>_decorated.inc the stdcall operations' decorated names (Name@N), one C
#                       string per line, for a client of the i686 build

# vexilor_write_exports(<export list> <name>): writes the two files in
# ${CMAKE_BINARY_DIR}/exports and sets <name>_DEF_FILE and <name>_EXPORTS_INC.
function(vexilor_write_exports list name)
  # Decided here, not by the including folder: the function runs in its caller's scope.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(vexilor_decorated_exports ON)
  else()
    set(vexilor_decorated_exports OFF)
  endif()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  get_filename_component(list_name ${list} NAME)
  file(STRINGS ${list} export_lines)
  set(def "; Written by cmake/windows.cmake from cmake/${list_name}.\nEXPORTS\n")
  set(inc "// Written by cmake/windows.cmake from cmake/${list_name}.\n")
  set(decorated "// Written by cmake/windows.cmake from cmake/${list_name}.\n")
  set(count 0)
  foreach(line IN LISTS export_lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^;" OR line STREQUAL "EXPORTS")
      continue()
    endif()
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)@([0-9]+)$")
      set(plain ${CMAKE_MATCH_1})
      string(APPEND decorated "\"${line}\",\n")
      if(vexilor_decorated_exports)
        string(APPEND def "    ${line}\n    ${plain} = ${line}\n")
      else()
        string(APPEND def "    ${plain}\n")
      endif()
    elseif(line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      set(plain ${line})
      string(APPEND def "    ${plain}\n")
    else()
      message(FATAL_ERROR "cmake/${list_name}: cannot read the export line '${line}'")
    endif()
    string(APPEND inc "\"${plain}\",\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "cmake/${list_name} lists no exports")
  endif()
  set(def_file ${CMAKE_BINARY_DIR}/exports/${name}.def)
  set(inc_file ${CMAKE_BINARY_DIR}/exports/${name}_exports.inc)
  file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}" @ONLY)
  file(CONFIGURE OUTPUT ${inc_file} CONTENT "${inc}" @ONLY)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/exports/${name}_decorated.inc CONTENT "${decorated}" @ONLY)
  set(${name}_DEF_FILE ${def_file} PARENT_SCOPE)
  set(${name}_EXPORTS_INC ${inc_file} PARENT_SCOPE)
endfunction()

vexilor_write_exports(${PROJECT_SOURCE_DIR}/cmake/zorb32.def zorb32)
set(VEXILOR_DEF_FILE ${zorb32_DEF_FILE})
set(VEXILOR_EXPORTS_INC ${zorb32_EXPORTS_INC})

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
  # The stdcall contract of every operation, checked by a 32-bit caller.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    add_executable(stack_check ${PROJECT_SOURCE_DIR}/tests/wine/stack_check.cpp)
    target_include_directories(stack_check PRIVATE ${PROJECT_SOURCE_DIR}
                               ${CMAKE_BINARY_DIR}/exports)
  endif()
endif()

# `cmake --install` (make install) and, below /usr, the Debian package
# (packaging/debian.cmake): component `vexilor`. The pass-thru libraries in
# lib, under their sonames (zorb32 with the system's own signatures,
# vexilor0404 with the J2534-1 04.04 ones), the public headers in
# include/vexilor, the updater as bin/vexilor-fwupdate and the simulated
# interface as bin/vexilor-sim, the documents in share/doc/vexilor (the
# manual pages in share/man/man1: packaging/man.cmake), and the
# device's registration in share/vexilor/vexilor.json, FUNCTION_LIB naming
# the 04.04 front end where this installation put it (the library J2534
# applications call; e.g. /usr/local/lib/libvexilor0404.so.1).
#
# Component `registration` (make install, never the package, which writes no
# home folder): the same registration in the installing user's
# ~/.passthru/vexilor.json, where J2534 applications look for pass-thru
# devices. An existing registration keeps its members, so settings added by
# hand (Debug, SuppressPopups, BluetoothPort, BluetoothID) survive a
# reinstall; only FUNCTION_LIB is brought up to date and members it lacks are
# added. With DESTDIR set (staged installs) the file goes below DESTDIR.
if(NOT WIN32)
  set(VEXILOR_REGISTRATION_TEMPLATE ${CMAKE_BINARY_DIR}/packaging/vexilor.json)
  get_target_property(vexilor_soversion vexilor0404 SOVERSION)
  set(VEXILOR_REGISTERED_LIBRARY libvexilor0404.so.${vexilor_soversion})

  # What the install scripts below need to know of the build.
  install(CODE "set(VEXILOR_REGISTRATION_TEMPLATE \"${VEXILOR_REGISTRATION_TEMPLATE}\")
                set(VEXILOR_REGISTERED_LIBRARY \"${VEXILOR_REGISTERED_LIBRARY}\")
                set(VEXILOR_STRIP \"${CMAKE_STRIP}\")"
          ALL_COMPONENTS)

  # Shared libraries are not programs: rw-r--r--, as Debian wants them.
  install(TARGETS zorb32 vexilor0404 LIBRARY DESTINATION lib
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT vexilor NAMELINK_COMPONENT vexilor)
  # "fwupdate" alone is too general a name for a shared bin folder.
  install(PROGRAMS $<TARGET_FILE:fwupdate> DESTINATION bin RENAME vexilor-fwupdate
          COMPONENT vexilor)
  install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "${VEXILOR_STRIP}" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/vexilor-fwupdate"
                      RESULT_VARIABLE vexilor_strip)
      if(NOT vexilor_strip EQUAL 0)
        message(FATAL_ERROR "could not strip vexilor-fwupdate")
      endif()
    endif()
  ]] COMPONENT vexilor)
  install(TARGETS vexilor-sim vexilor RUNTIME DESTINATION bin COMPONENT vexilor)
  install(FILES ${PROJECT_SOURCE_DIR}/include/j2534.h ${PROJECT_SOURCE_DIR}/include/j2534_0404.h
          DESTINATION include/vexilor COMPONENT vexilor)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/export.h
          DESTINATION include/vexilor/platform COMPONENT vexilor)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION share/doc/vexilor COMPONENT vexilor)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README.md
          DESTINATION share/doc/vexilor RENAME registration.md COMPONENT vexilor)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION share/doc/vexilor RENAME copyright COMPONENT vexilor)

  # The registration files name the library below this installation's
  # prefix: the registration itself and the example with every setting.
  install(CODE [[
    get_filename_component(vexilor_lib "${CMAKE_INSTALL_PREFIX}/lib/${VEXILOR_REGISTERED_LIBRARY}" ABSOLUTE)
    string(REPLACE "\\" "\\\\" vexilor_quoted "${vexilor_lib}")
    string(REPLACE "\"" "\\\"" vexilor_quoted "${vexilor_quoted}")
    get_filename_component(vexilor_built_dir "${VEXILOR_REGISTRATION_TEMPLATE}" DIRECTORY)
    foreach(vexilor_pair "vexilor.json|share/vexilor"
                         "vexilor-settings.example.json|share/doc/vexilor")
      string(REPLACE "|" ";" vexilor_pair "${vexilor_pair}")
      list(GET vexilor_pair 0 vexilor_name)
      list(GET vexilor_pair 1 vexilor_dir)
      file(READ "${vexilor_built_dir}/${vexilor_name}" vexilor_template)
      string(JSON vexilor_built GET "${vexilor_template}" FUNCTION_LIB)
      string(REPLACE "\"FUNCTION_LIB\": \"${vexilor_built}\"" "\"FUNCTION_LIB\": \"${vexilor_quoted}\""
             vexilor_json "${vexilor_template}")
      if(vexilor_json STREQUAL vexilor_template AND NOT vexilor_built STREQUAL vexilor_lib)
        message(FATAL_ERROR "${vexilor_built_dir}/${vexilor_name}: FUNCTION_LIB not found")
      endif()
      set(vexilor_file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${vexilor_dir}/${vexilor_name}")
      message(STATUS "Installing: ${vexilor_file}")
      file(WRITE "${vexilor_file}" "${vexilor_json}")
    endforeach()
  ]] COMPONENT vexilor)

  install(CODE [[
    get_filename_component(vexilor_lib "${CMAKE_INSTALL_PREFIX}/lib/${VEXILOR_REGISTERED_LIBRARY}" ABSOLUTE)
    if("$ENV{HOME}" STREQUAL "")
      message(WARNING "HOME is not set: the pass-thru registration was not installed")
    else()
      set(vexilor_reg "$ENV{DESTDIR}$ENV{HOME}/.passthru/vexilor.json")
      file(READ "${VEXILOR_REGISTRATION_TEMPLATE}" vexilor_template)
      set(vexilor_json "${vexilor_template}")
      if(EXISTS "${vexilor_reg}")
        file(READ "${vexilor_reg}" vexilor_old)
        string(JSON vexilor_kind ERROR_VARIABLE vexilor_bad TYPE "${vexilor_old}")
        if(NOT vexilor_bad AND vexilor_kind STREQUAL "OBJECT")
          set(vexilor_json "${vexilor_old}")
          string(JSON vexilor_count LENGTH "${vexilor_template}")
          math(EXPR vexilor_last "${vexilor_count} - 1")
          foreach(vexilor_i RANGE ${vexilor_last})
            string(JSON vexilor_key MEMBER "${vexilor_template}" ${vexilor_i})
            string(JSON vexilor_ignored ERROR_VARIABLE vexilor_missing GET "${vexilor_json}" "${vexilor_key}")
            if(vexilor_missing)
              string(JSON vexilor_type TYPE "${vexilor_template}" "${vexilor_key}")
              string(JSON vexilor_value GET "${vexilor_template}" "${vexilor_key}")
              if(vexilor_type STREQUAL "STRING")
                set(vexilor_value "\"${vexilor_value}\"")
              elseif(vexilor_type STREQUAL "BOOLEAN")
                if(vexilor_value)
                  set(vexilor_value "true")
                else()
                  set(vexilor_value "false")
                endif()
              endif()
              string(JSON vexilor_json SET "${vexilor_json}" "${vexilor_key}" "${vexilor_value}")
            endif()
          endforeach()
        else()
          message(WARNING "${vexilor_reg} is not a JSON object: replaced by a fresh registration")
        endif()
      endif()
      string(REPLACE "\\" "\\\\" vexilor_quoted "${vexilor_lib}")
      string(REPLACE "\"" "\\\"" vexilor_quoted "${vexilor_quoted}")
      string(JSON vexilor_json SET "${vexilor_json}" FUNCTION_LIB "\"${vexilor_quoted}\"")
      message(STATUS "Installing: ${vexilor_reg}")
      file(WRITE "${vexilor_reg}" "${vexilor_json}\n")
    endif()
  ]] COMPONENT registration)
endif()

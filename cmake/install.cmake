# `cmake --install` (make install): the pass-thru libraries in lib (zorb32 with
# the system's own signatures, vexilor0404 with the J2534-1 04.04 ones), their
# public headers in include, the updater in bin, and on Linux the device's registration in the installing user's
# ~/.passthru/vexilor.json, where J2534 applications look for pass-thru
# devices. FUNCTION_LIB there names the 04.04 front end, the library those
# applications can call, where it was really installed (the install prefix,
# e.g. /usr/local/lib/libvexilor0404.so).
#
# An existing registration keeps its members, so settings added by hand
# (Debug, SuppressPopups, BluetoothPort, BluetoothID) survive a reinstall;
# only FUNCTION_LIB is brought up to date and members it lacks are added.
# With DESTDIR set (staged installs) the file goes below DESTDIR as well.
if(NOT WIN32)
  install(TARGETS zorb32 vexilor0404 LIBRARY DESTINATION lib)
  install(TARGETS fwupdate RUNTIME DESTINATION bin)
  # The public header, for clients that compile against the library.
  install(FILES ${PROJECT_SOURCE_DIR}/include/j2534.h ${PROJECT_SOURCE_DIR}/include/j2534_0404.h
          DESTINATION include)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/export.h DESTINATION include/platform)

  install(CODE "set(VEXILOR_REGISTRATION_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/vexilor.json\")")
  install(CODE [[
    set(vexilor_lib "${CMAKE_INSTALL_PREFIX}/lib/libvexilor0404.so")
    get_filename_component(vexilor_lib "${vexilor_lib}" ABSOLUTE)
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
  ]])
endif()

# The manual pages of the programs in /usr/bin (section 1), gzip -9n as Debian
# wants them, installed with component `vexilor` into share/man/man1.
# vexilor and vexilor-sim's pages are written by help2man from their --help,
# so they cannot drift from the programs; the updater takes no options, and
# its page is man/vexilor-fwupdate.1. Left out of sanitizer builds, whose
# programs are not installed.
if(VEXILOR_SANITIZE OR VEXILOR_FUZZ)
  return()
endif()
find_program(VEXILOR_HELP2MAN help2man)
if(NOT VEXILOR_HELP2MAN)
  message(FATAL_ERROR "help2man not found: make deps installs it")
endif()
find_program(VEXILOR_GZIP gzip REQUIRED)

set(vexilor_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${vexilor_man_dir})
# Month and year of the build, or of SOURCE_DATE_EPOCH when set.
string(TIMESTAMP VEXILOR_MAN_DATE "%B %Y" UTC)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/vexilor-fwupdate.1
               ${vexilor_man_dir}/vexilor-fwupdate.1 @ONLY)

# vexilor_help2man(<target> <one-line description>)
function(vexilor_help2man target description)
  set(page ${vexilor_man_dir}/${target}.1)
  set(include ${CMAKE_CURRENT_SOURCE_DIR}/man/${target}.h2m)
  # The version is given: vexilor-sim's --version sets the simulated firmware.
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${VEXILOR_HELP2MAN} --no-info --no-discard-stderr
            --version-string=${PROJECT_VERSION} --name=${description}
            --include=${include} --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include}
    VERBATIM)
endfunction()
vexilor_help2man(vexilor "the Vexilor interface from the command line")
vexilor_help2man(vexilor-sim "a simulated Vexilor interface and vehicle on a pseudo-terminal")

set(vexilor_man_pages "")
foreach(name vexilor vexilor-sim vexilor-fwupdate)
  add_custom_command(
    OUTPUT ${vexilor_man_dir}/${name}.1.gz
    COMMAND ${VEXILOR_GZIP} -9nfk ${vexilor_man_dir}/${name}.1
    DEPENDS ${vexilor_man_dir}/${name}.1
    VERBATIM)
  list(APPEND vexilor_man_pages ${vexilor_man_dir}/${name}.1.gz)
endforeach()
add_custom_target(vexilor_man ALL DEPENDS ${vexilor_man_pages})
install(FILES ${vexilor_man_pages} DESTINATION share/man/man1 COMPONENT vexilor)

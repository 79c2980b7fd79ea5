# The Debian package vexilor_<version>_amd64.deb, CPack's DEB generator: the
# component `vexilor` of cmake/install.cmake below /usr, stripped, its
# dependencies computed by dpkg-shlibdeps and its shlibs file written from
# the libraries' sonames. `make packages` runs cpack on this tree.
set(VEXILOR_PACKAGE_MAINTAINER "Vexilor host software <host-software@vexilor.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# The changelog a Debian package carries, compressed as Debian wants it
# (gzip -9n: no name, no time stamp inside).
string(TIMESTAMP vexilor_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog CONTENT
"vexilor (${PROJECT_VERSION}) stable; urgency=medium

  * Vexilor host software ${PROJECT_VERSION}.

 -- ${VEXILOR_PACKAGE_MAINTAINER}  ${vexilor_date}
" @ONLY)
find_program(VEXILOR_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND ${VEXILOR_GZIP} -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(vexilor_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexilor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Vexilor)
set(CPACK_PACKAGE_CONTACT "${VEXILOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "J2534 pass-thru libraries and firmware updater for the Vexilor")
set(CPACK_PACKAGE_DESCRIPTION
"The host software of the Vexilor vehicle-diagnostics interface, which hangs
on a serial port. libvexilor0404 is its SAE J2534-1 04.04 pass-thru library,
for J2534 applications; libzorb32 has the same operations with the system's
own, older signatures. vexilor-fwupdate updates the interface's firmware and
vexilor-sim simulates an interface and a vehicle on a pseudo-terminal.
.
J2534 applications find the library through a registration in ~/.passthru/:
copy /usr/share/vexilor/vexilor.json there. The python-can interface
\"vexilor\" (module vexilor_can) comes with it.")
# Installed with DESTDIR, so the install scripts see the package's own prefix
# (the registration names /usr/lib/..., not the staging folder).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};vexilor;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The libraries reach the linker cache by the ldconfig trigger Debian wants
# (CPack's maintainer scripts call ldconfig besides).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The python-can interface (python/, in /usr/lib/python3/dist-packages) is a
# Python module, as Debian's policy wants declared; it needs python-can, which
# J2534 applications and the programs do not. The libraries' dependencies are
# computed and added to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-can")
include(CPack)

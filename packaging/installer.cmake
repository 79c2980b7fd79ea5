# The Windows installer vexilor-setup-<version>.exe: packaging/vexilor.nsi,
# built by makensis in the x86_64 tree (target `installer`), carrying its own
# binaries and the i686 libraries of the i686 tree, which must be built first
# (make packages builds both trees).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VEXILOR_I686_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/mingw-i686" CACHE PATH
      "The i686 build tree whose libraries the installer carries")
  set(VEXILOR_PACKAGE_DIR "${PROJECT_SOURCE_DIR}/build/packages" CACHE PATH
      "Folder the packages are written to")
  find_program(VEXILOR_MAKENSIS makensis)
  if(VEXILOR_MAKENSIS)
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXILOR_PACKAGE_DIR}
      COMMAND ${VEXILOR_MAKENSIS} -V2 -NOCD
              -DVERSION=${PROJECT_VERSION}
              -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
              -DI686_DIR=${VEXILOR_I686_BUILD_DIR}
              -DX86_64_DIR=${CMAKE_BINARY_DIR}
              -DREGISTRATION=${CMAKE_CURRENT_BINARY_DIR}/registration.nsh
              -DOUTFILE=${VEXILOR_PACKAGE_DIR}/vexilor-setup-${PROJECT_VERSION}.exe
              ${CMAKE_CURRENT_SOURCE_DIR}/vexilor.nsi
      COMMENT "Building vexilor-setup-${PROJECT_VERSION}.exe"
      VERBATIM)
    add_dependencies(installer zorb32 vexilor0404 fwupdate vexilor)
  else()
    add_custom_target(installer
      COMMAND ${CMAKE_COMMAND} -E echo "makensis not found (Debian's nsis; make deps installs it)"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()
endif()

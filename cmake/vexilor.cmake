# Helpers shared by the build files.

# Adds every .cpp file of the given folders (relative to the source root) to
# a target, so a unit joins the build by being written.
function(vexilor_glob_sources target)
  foreach(dir IN LISTS ARGN)
    file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    target_sources(${target} PRIVATE ${srcs})
  endforeach()
endfunction()

# One test executable per *_test.cpp file in the calling folder, each test run
# in its own process so every test starts from the system's initial state.
# SERIAL: the tests run in real time against other processes, so ctest runs
# them alone rather than beside other tests that would take their CPU.
function(vexilor_add_tests prefix)
  cmake_parse_arguments(ARG "SERIAL" "" "LIBS" ${ARGN})
  set(props "")
  if(ARG_SERIAL)
    set(props PROPERTIES RUN_SERIAL TRUE)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    set(exe ${prefix}_${name})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${exe} TEST_PREFIX "${prefix}." DISCOVERY_TIMEOUT 60 ${props})
  endforeach()
endfunction()

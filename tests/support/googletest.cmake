# GoogleTest: this machine's, or for a cross build its sources built with
# the cross compiler; GTest_FOUND says whether there is one. And
# id3stamp_add_tests(NAME SOURCE...): a test program of NAME, built into
# build/tests with the tests' main and their includes, linking the core as
# built for this machine, its tests found by ctest.
if(CMAKE_CROSSCOMPILING)
  # find_package would find the build machine's GoogleTest, built for its
  # processor: build GoogleTest's sources with the cross compiler instead.
  set(ID3STAMP_GTEST_SOURCE /usr/src/googletest/googletest CACHE PATH
    "GoogleTest's sources, for the tests of a cross build (Debian's googletest)")
  if(EXISTS ${ID3STAMP_GTEST_SOURCE}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest with id3stamp")
    add_subdirectory(${ID3STAMP_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
    # With 64-bit file offsets and time, as the tests that include its headers.
    target_link_libraries(gtest PRIVATE id3stamp_flags)
    set(GTest_FOUND TRUE)
  endif()
  # The tests run under qemu-user, or for i386 on the x86-64 kernel, where
  # neither the target's loader nor its libraries are at hand.
  add_link_options(-static)
else()
  find_package(GTest)
endif()
include(GoogleTest)

function(id3stamp_add_tests name)
  add_executable(${name} ${ARGN} ${PROJECT_SOURCE_DIR}/tests/support/main.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE id3stamp_flags id3stamp_host_core GTest::gtest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${skip_record})
endfunction()

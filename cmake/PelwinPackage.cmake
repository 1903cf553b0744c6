include(${CMAKE_CURRENT_LIST_DIR}/PelwinLayers.cmake)

# A package links only packages listed before it, so that the layers keep
# their order and the graph no cycle: naming one not defined yet (listed
# later, or misspelt) stops the configure.
function(pelwin_check_deps target)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^pelwin_" AND NOT TARGET ${dep})
      message(FATAL_ERROR "${target} links ${dep}, which is not defined before it: a package may link only "
                          "packages listed before it in src/CMakeLists.txt (see the layers in src/README.md)")
    endif()
  endforeach()
endfunction()

# One static library per package folder; the sources are the folder's .cc
# files, so adding a file needs no edit here. It sees the headers of its own
# folder and of the DEPS it links, no others (PelwinLayers.cmake).
# NO_PCH: the package does not read the precompiled common headers (one
# compiled with other code-generation flags, or one that does not depend on
# fmt, whose macros the headers were made with).
function(pelwin_package name)
  cmake_parse_arguments(P "NO_PCH" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc)
  string(REPLACE "/" "_" target "pelwin_${name}")
  pelwin_check_deps(${target} ${P_DEPS})
  if(srcs)
    add_library(${target} STATIC ${srcs})
    pelwin_package_includes(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${name})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
    if(TARGET pelwin_pch AND NOT P_NO_PCH)
      target_precompile_headers(${target} REUSE_FROM pelwin_pch)
    endif()
  else()
    add_library(${target} INTERFACE)
    pelwin_package_includes(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${name})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()
endfunction()

# A test program is compiled in batches of its sources, each batch one
# compiler run: the headers every test of a folder reads are then parsed
# once a batch rather than once a source, which halves what the tests take
# to build. Sources of one batch share a scope, so each test source keeps
# its helpers in a namespace named after the file (`namespace store_test`),
# never an anonymous one, where a helper of another source could be taken
# for its own.
function(pelwin_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# One test executable per test folder, each test case its own ctest entry.
function(pelwin_tests name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc)
  string(REPLACE "/" "_" target "test_${name}")
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${P_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${PELWIN_TEST_OPTIONS})
  pelwin_unity(${target})
  if(TARGET pelwin_test_pch)
    target_precompile_headers(${target} REUSE_FROM pelwin_test_pch)
  endif()
  # Each test carries its folder as a label, so that a build can run the
  # tests of a few folders only (ctest -L).
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    # One variable only: the properties are a flat list of names and
    # values, and a second variable after a semicolon would be taken for a
    # property name and swallow the labels.
    PROPERTIES ENVIRONMENT "PELWIN_BIN=$<TARGET_FILE_DIR:pelwin>/pelwin"
               LABELS ${name})
endfunction()

# Like pelwin_tests, for widget tests: one QApplication for the whole
# executable and the sanitizers told about the libraries beneath Qt, both in
# tests/support/qt_main.cc, and the offscreen platform so that no display is
# needed.
function(pelwin_qt_tests name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cc)
  string(REPLACE "/" "_" target "test_${name}")
  add_executable(${target} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/qt_main.cc)
  target_link_libraries(${target} PRIVATE ${P_DEPS} Qt6::Widgets Qt6::Test GTest::gmock GTest::gtest)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  pelwin_unity(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${PELWIN_TEST_OPTIONS})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

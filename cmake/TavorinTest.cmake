# tavorin_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2])
# One small GoogleTest executable per area; every test case becomes a CTest test.
function(tavorin_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    TAVORIN_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    TAVORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # GCC 12 warns of an overlapping memcpy in `"text" + std::string` when optimising, a false
  # warning (GCC bug 105651) that the tests' string building hits; GCC 13 no longer gives it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${T_NAME} PRIVATE -Wno-restrict)
  endif()
  include(GoogleTest)
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
endfunction()

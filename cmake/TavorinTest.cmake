# tavorin_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2])
# One small GoogleTest executable per area; every test case becomes a CTest test, labelled with
# the name of its folder (`ctest -L server` runs tests/server) and the LABELS given.
function(tavorin_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE TAVORIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # GCC 12 warns of an overlapping memcpy in `"text" + std::string` when optimising, a false
  # warning (GCC bug 105651) that the tests' string building hits; GCC 13 no longer gives it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${T_NAME} PRIVATE -Wno-restrict)
  endif()
  include(GoogleTest)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(labels ${folder} ${T_LABELS})
  list(REMOVE_DUPLICATES labels)
  set(props TIMEOUT 300 LABELS "${labels}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES ${props})
  # The tests the folder makes with add_test itself (scripts, probes) get its label too, once the
  # folder has been read.
  cmake_language(DEFER GET_CALL_IDS deferred)
  if(NOT "tavorin_label_folder" IN_LIST deferred)
    cmake_language(DEFER ID tavorin_label_folder CALL tavorin_label_folder_tests)
  endif()
endfunction()

# Labels the tests this folder made with add_test itself with the folder's name, as
# tavorin_add_test labels its own.
function(tavorin_label_folder_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY LABELS ${folder})
  endif()
endfunction()

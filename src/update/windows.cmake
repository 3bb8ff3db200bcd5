# The Windows pieces of the update subsystem in the mingw cross build (tests/windows): the
# Authenticode verifier and the process start, with their test under Wine. The download and
# the swap need the HTTP client, which that build lacks; they hold no Windows code of their own
# and are tested in the native build.
set(update_src ${PROJECT_SOURCE_DIR}/src/update)
set(update_tests ${PROJECT_SOURCE_DIR}/tests/update)

add_library(tavorin_update_win STATIC
  ${update_src}/command_line.cpp
  ${update_src}/process_win.cpp
  ${update_src}/verify_win.cpp
)
target_include_directories(tavorin_update_win PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tavorin_update_win PUBLIC wintrust crypt32 shell32)

# Copies of a small executable signed at build time by two test publishers (and one unsigned,
# one altered after signing), placed beside the test.
find_program(OSSLSIGNCODE_PROGRAM osslsigncode REQUIRED)
find_program(OPENSSL_PROGRAM openssl REQUIRED)
add_executable(update_signing_payload ${update_tests}/signing_payload.cpp)
set(update_signing ${CMAKE_CURRENT_BINARY_DIR}/update-signing)
add_custom_command(OUTPUT ${update_signing}/stamp
  COMMAND sh ${update_tests}/make_signed_fixtures.sh $<TARGET_FILE:update_signing_payload>
          ${update_signing}
  DEPENDS update_signing_payload ${update_tests}/make_signed_fixtures.sh
  COMMENT "Signing the executables of the update verifier test")
add_custom_target(update_signed_fixtures ALL DEPENDS ${update_signing}/stamp)

tavorin_add_test(NAME test_update_win SOURCES ${update_tests}/verify_win_test.cpp
  LIBS tavorin_update_win)
add_dependencies(test_update_win update_signed_fixtures)

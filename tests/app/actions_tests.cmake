# Tests of the project actions, the auto-sync loop and the tray.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# A real tavorin-server in the test's process, restartable on the same port.
add_library(tavorin_app_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_test_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_test_main.cpp)
target_include_directories(tavorin_app_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavorin_app_testing PUBLIC tavorin_server_lib tavorin_sync_testing
                      tavorin_app GTest::gtest)

tavorin_add_test(NAME test_tray_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tray_image.cpp
  LIBS tavorin_app_testing LABELS app)
tavorin_add_test(NAME test_auto_sync SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_auto_sync.cpp
  LIBS tavorin_app_testing LABELS app)

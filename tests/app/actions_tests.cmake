# Tests of the tray (included by CMakeLists.txt).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The widget tests' helpers over the core's test server.
add_library(tavorin_app_testing INTERFACE)
target_include_directories(tavorin_app_testing INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavorin_app_testing INTERFACE tavorin_appcore_testing tavorin_app
                      PkgConfig::HTTPLIB)

# Starts its own Xvfb and trayer (or skips with the reason when they are missing).
tavorin_add_test(NAME test_tray_icon SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tray_icon.cpp
  LIBS tavorin_app_testing LABELS app)
tavorin_add_test(NAME test_tray_fallback SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tray_fallback.cpp
  LIBS tavorin_app_testing LABELS app)

# The Claude Code integration in the mingw cross build (tests/windows): slugs of
# GetFullPathNameW paths in UTF-16 and history lines with CR LF, tested under Wine.
set(claude_src ${PROJECT_SOURCE_DIR}/src/claude)
add_library(tavorin_claude STATIC
  ${claude_src}/claude_path_win.cpp
  ${claude_src}/history.cpp
  ${claude_src}/session_dir.cpp
)
target_link_libraries(tavorin_claude PUBLIC tavorin_core)

tavorin_add_test(NAME test_claude_win SOURCES ${PROJECT_SOURCE_DIR}/tests/claude/claude_win_test.cpp
  LIBS tavorin_claude)

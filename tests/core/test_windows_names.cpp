// The names Windows cannot hold and the names it takes for one.
#include <gtest/gtest.h>

#include "core/windows_names.h"

namespace tavorin::core {
namespace {

// Runs paths through windows_name_problem, which yields the reason a path cannot exist on Windows
// or nothing when it can, and compares windows_name_key results for pairs of paths. The two tables
// go through the same call with opposite expectations, so a rule made too wide fails in the second
// just as one made too narrow fails in the first.
TEST(WindowsNames, RefusesWhatNoWindowsFolderCanHold) {
  const char* refused[] = {
      "appunti 10:30.txt",
      "a<b",
      "a>b",
      "say \"hi\"",
      "pipe|d",
      "what?.md",
      "star*.c",
      "back\\slash.txt",
      "tab\there",
      "bell\x07",
      "trail.",
      "trail ",
      "dir./x",
      "dir /x",
      "CON",
      "con",
      "nul.txt",
      "aux.c",
      "COM1.log",
      "lpt1",
      "prn.md",
      "con/inner.txt",
      "src/Aux/x.c",
      "LPT9",
      "LPT0",
      "com\xc2\xb9",
      "CONIN$",
      "conout$.txt",
      "nul.tar.gz",
      "con .txt",
  };
  for (const char* path : refused) EXPECT_TRUE(windows_name_problem(path)) << path;
  // Near misses of the refused table: COM10 has one digit too many, COM and lpt have none, and
  // console.log merely begins like a device.
  const char* held[] = {
      "appunti 10.30.txt",
      "a/b/c.txt",
      "console.log",
      "auxiliary.c",
      "COM10",
      "lpt",
      "nul_",
      "COM",
      "connect/cons.x/y",
      ".hidden",
      "..dots",
      "x.y.z",
      " lead",
      "ünïcödé.md",
      "C++/main.cpp",
      "a,b;c=d[e]{f}'g'",
      "#hash%",
  };
  for (const char* path : held) EXPECT_FALSE(windows_name_problem(path)) << path;
}

TEST(WindowsNames, ProblemNamesWhyForTheLog) {
  EXPECT_EQ(*windows_name_problem("notes/10:30.txt"), "the character :");
  EXPECT_EQ(*windows_name_problem("trail."), "a name ending in a dot");
  EXPECT_EQ(*windows_name_problem("x/trail /y"), "a name ending in a space");
  // The reason quotes the offending folder as typed, not the whole path.
  EXPECT_EQ(*windows_name_problem("con/inner.txt"), "the reserved device name \"con\"");
  EXPECT_EQ(*windows_name_problem("a\\b"), "a backslash");
}

TEST(WindowsNames, KeyIsEqualExactlyForNamesEqualButForCase) {
  EXPECT_EQ(windows_name_key("Src/A.txt"), windows_name_key("src/a.TXT"));
  // Folding must reach past ASCII, or these two would differ.
  EXPECT_EQ(windows_name_key("ÄRGER/Σ.md"), windows_name_key("ärger/σ.md"));
  EXPECT_NE(windows_name_key("a.txt"), windows_name_key("a.txt "));
  EXPECT_NE(windows_name_key("src/a"), windows_name_key("src-a"));
}

}  // namespace
}  // namespace tavorin::core

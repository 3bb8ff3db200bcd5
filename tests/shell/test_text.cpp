// Cutting texts by code points and quoting for desktop files and the shell.
#include <gtest/gtest.h>

#include <string>

#include "shell/code_points.h"
#include "shell/desktop_entry.h"

namespace tavorin::shell {
namespace {

TEST(CodePoints, CutsByCodePointsNotBytes) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab", 5, "ab"},
      {"", 4, ""},
      {"\xC3\xA8\xC3\xA8\xC3\xA8", 2, "\xC3\xA8\xC3\xA8"},  // èèè
      {"a\xF0\x9F\x98\x80"
       "b",
       2, "a\xF0\x9F\x98\x80"},  // a😀b
      {"\xE2\x82\xAC"
       "x",
       1, "\xE2\x82\xAC"},  // €x
      {"a\xFF"
       "b",
       2, "a\xEF\xBF\xBD"},  // stray byte
      {"\xC0\xAF"
       "z",
       3, "\xEF\xBF\xBD\xEF\xBF\xBDz"},                             // overlong '/'
      {"\xED\xA0\x80", 5, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", 1, "\xEF\xBF\xBD"},                      // past U+10FFFF
      {"\xE2\x82", 5, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated sequence
  };
  for (const Case& c : cases) EXPECT_EQ(core::first_code_points(c.in, c.max), c.out) << c.in;
}

TEST(CodePoints, NotificationLimits) {
  const std::string message(300, 'm'), title(70, 't');
  EXPECT_EQ(core::first_code_points(message, 255), std::string(255, 'm'));
  EXPECT_EQ(core::first_code_points(title, 63), std::string(63, 't'));
  EXPECT_EQ(core::first_code_points(std::string(255, 'x'), 255), std::string(255, 'x'));
  EXPECT_EQ(core::first_code_points(std::string(63, 'y'), 63), std::string(63, 'y'));
}

TEST(CodePoints, Utf16NeverSplitsASurrogatePair) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  std::string text;
  for (int i = 0; i < 40; ++i) text += smile;
  // 40 code points fit the cut of 63 but need 80 units: whole pairs are dropped to fit 63.
  std::u16string cut = utf16_within(text, 63, 63);
  EXPECT_EQ(cut.size(), 62u);
  EXPECT_TRUE(cut.back() >= 0xDC00 && cut.back() <= 0xDFFF);
  // BMP text: the cut by code points alone.
  EXPECT_EQ(utf16_within(std::string(300, 'a'), 255, 255).size(), 255u);
  EXPECT_EQ(utf16_within("a" + smile + "b", 2, 255), u"a\U0001F600");
}

TEST(DesktopEntry, ExecArgumentQuoting) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/usr/bin/tavorin", "/usr/bin/tavorin"},
      {"/opt/My Apps/tavorin", "\"/opt/My Apps/tavorin\""},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},  // quote: \" then \ escaped for the file
      {"/opt/$HOME/t", "\"/opt/\\\\$HOME/t\""},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
      {"/opt/100%/t", "/opt/100%%/t"},
      {"/opt/it's", "\"/opt/it's\""},
      {"/opt/a`b", "\"/opt/a\\\\`b\""},
      {"/opt/tab\there", "\"/opt/tab\\there\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_exec_argument(c.in), c.out) << c.in;
}

TEST(DesktopEntry, ShellWord) {
  EXPECT_EQ(shell_word("/opt/My Apps/t"), "'/opt/My Apps/t'");
  EXPECT_EQ(shell_word("/opt/it's"), "'/opt/it'\\''s'");
  EXPECT_EQ(shell_word("$(rm -rf ~)"), "'$(rm -rf ~)'");
}

}  // namespace
}  // namespace tavorin::shell

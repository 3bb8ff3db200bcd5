// The search filter of the main list: Unicode lower case, white space stripped, name or folder.
#include <gtest/gtest.h>

#include "appcore/project_rows.h"
#include "core/text_case.h"
#include "core/utf8.h"

namespace tavorin::appcore {
namespace {

std::string lower(const std::string& text) {
  return core::utf8_from_code_points(core::lower_case(text));
}

TEST(LowerCase, UnicodeMappingsOneCodePointAtATime) {
  struct Case {
    const char* text;
    const char* lower;
  };
  const Case cases[] = {
      {"ABC xyz 019", "abc xyz 019"},
      {"\xC3\x80\xC3\x89\xC3\x96\xC3\x98\xC3\x9E",
       "\xC3\xA0\xC3\xA9\xC3\xB6\xC3\xB8\xC3\xBE"},  // ÀÉÖØÞ
      {"\xC3\x97", "\xC3\x97"},                      // × has no lower case (between the runs)
      {"\xC4\x80\xC4\x81\xC4\x82", "\xC4\x81\xC4\x81\xC4\x83"},  // ĀāĂ: a run in steps of two
      {"\xCE\xA3\xCE\xA9", "\xCF\x83\xCF\x89"},  // ΣΩ -> σω: no final-sigma context
      {"\xD0\x96\xD0\xAF", "\xD0\xB6\xD1\x8F"},  // ЖЯ
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ -> ß
      {"\xC4\xB0", "i\xCC\x87"},                 // İ -> i + combining dot
      {"\xE2\x84\xAA", "k"},                     // the Kelvin sign
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},          // fullwidth A
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, beyond the BMP
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // a stray byte becomes U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(lower(c.text), c.lower) << c.text;
}

TEST(Trimmed, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::u32string text = U"\u3000\u00A0 \t a b \u2029\n";
  EXPECT_EQ(core::trimmed(text), U"a b");
  EXPECT_EQ(core::trimmed(U" \u2003 "), U"");
  EXPECT_EQ(core::trimmed(U"x"), U"x");
}

std::vector<std::string> names_for(const std::vector<ProjectRow>& rows, const std::string& query) {
  std::vector<std::string> out;
  for (const ProjectRow& row : filter_rows(rows, query)) out.push_back(row.name);
  return out;
}

TEST(SearchFilter, MatchesNameOrFolderInLowerCase) {
  std::vector<ProjectRow> rows(4);
  rows[0].name = "Citt\xC3\x80";  // CittÀ
  rows[0].path = "/w/one";
  rows[1].name = "plain";
  rows[1].path = "/w/\xCE\xA3igma";  // Σigma
  rows[2].name = "remote";
  rows[2].path = "Da importare";
  rows[3].name = "food";
  rows[3].path = "Da importare";
  using Names = std::vector<std::string>;
  EXPECT_EQ(names_for(rows, ""), Names({"Citt\xC3\x80", "plain", "remote", "food"}));
  EXPECT_EQ(names_for(rows, " \t "), Names({"Citt\xC3\x80", "plain", "remote", "food"}));
  EXPECT_EQ(names_for(rows, "citt\xC3\xA0"), Names({"Citt\xC3\x80"}));
  EXPECT_EQ(names_for(rows, "CITT\xC3\x80 "), Names({"Citt\xC3\x80"}));
  EXPECT_EQ(names_for(rows, "\xCF\x83ig"), Names({"plain"}));  // σig finds Σigma
  EXPECT_EQ(names_for(rows, "DA IMPORTARE"), Names({"remote", "food"}));
  EXPECT_EQ(names_for(rows, "oo"), Names({"food"}));
  EXPECT_EQ(names_for(rows, "nothing"), Names{});
}

}  // namespace
}  // namespace tavorin::appcore

// Slugs as Claude Code makes them, and the lookup of a folder's session data.
#include "claude/session_dir.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavorin::claude {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(PathToSlug, ReplacesEveryUtf16UnitOutsideAsciiAlnum) {
  struct Case {
    std::string path;
    std::string slug;
  };
  const Case cases[] = {
      {"/work/my app", "-work-my-app"},
      {"/work/citt\xC3\xA0", "-work-citt-"},  // one BMP letter: one "-"
      {"/work/a\xF0\x9F\x98\x80"
       "b",
       "-work-a--b"},                        // beyond U+FFFF: two units, "--"
      {"/work/a..b/x_y", "-work-a--b-x-y"},  // runs are not merged
      {"/work/./p/../q", "-work-q"},         // "." and ".." resolved
      {"/work/q/", "-work-q"},               // trailing separator dropped
      {"/", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_slug(c.path), c.slug) << c.path;
}

TEST(PathToSlug, RelativePathIsJoinedToTheWorkingFolder) {
  TempDir tmp;
  fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  std::string slug = path_to_slug("sub dir");
  fs::current_path(old);
  EXPECT_EQ(slug, path_to_slug(tmp.path() / "sub dir"));
  EXPECT_TRUE(slug.ends_with("-sub-dir"));
}

TEST(PathToSlug, LongSlugIsCutAndGetsTheJavaHashOfThePath) {
  // Expected hashes computed independently (Java String.hashCode, base 36 of its absolute value).
  struct Case {
    std::string path;
    std::string hash;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emojis;
  for (int i = 0; i < 120; ++i) emojis += emoji;
  const Case cases[] = {
      {"/" + std::string(250, 'a'), "feo44x"},  // negative hash
      {"/" + std::string(230, 'b'), "y7byhd"},  // negative hash
      {"/tmp/" + emojis, "z7abkf"},             // positive hash over surrogate units
  };
  for (const auto& c : cases) {
    std::string slug = path_to_slug(c.path);
    ASSERT_EQ(slug.size(), 200u + 1 + c.hash.size()) << slug;
    EXPECT_EQ(slug.substr(201), c.hash);
    EXPECT_EQ(slug[200], '-');
  }
  EXPECT_EQ(path_to_slug("/" + std::string(250, 'a')).substr(0, 200), "-" + std::string(199, 'a'));
  // Exactly 200 units: kept whole.
  EXPECT_EQ(path_to_slug("/" + std::string(199, 'c')), "-" + std::string(199, 'c'));
}

TEST(PathToSlug, LinksAreResolvedAsGetcwdReportsThem) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real" / "proj");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  EXPECT_EQ(claude_project_path(tmp.path() / "link" / "proj"), tmp.path() / "real" / "proj");
  EXPECT_EQ(path_to_slug(tmp.path() / "link" / "proj"), path_to_slug(tmp.path() / "real" / "proj"));
  // A folder that does not exist yet (an import destination) still has its links resolved.
  EXPECT_EQ(claude_project_path(tmp.path() / "link" / "new"), tmp.path() / "real" / "new");
  EXPECT_EQ(claude_project_path(tmp.path() / "link" / "new" / ""), tmp.path() / "real" / "new");
}

TEST(FindClaudeDir, WithoutProjectsBaseGivesTheExactFolderAndCreatesNothing) {
  TempDir tmp;
  fs::path base = tmp.path() / "projects";
  auto [dir, slug] = find_claude_dir("/work/shop", base);
  EXPECT_EQ(slug, "-work-shop");
  EXPECT_EQ(dir, base / "-work-shop");
  EXPECT_FALSE(fs::exists(base));
}

TEST(FindClaudeDir, LookupSteps) {
  struct Case {
    const char* what;
    std::string local_path;
    std::vector<std::string> entries;
    std::string expected_entry;  // "" means the exact slug, which does not exist
  };
  const Case cases[] = {
      {"exact slug", "/work/shop", {"-work-shop", "-WORK-SHOP"}, "-work-shop"},
      {"letter case differs", "/work/Shop", {"x-other", "-WORK-SHOP"}, "-WORK-SHOP"},
      {"another PC's folder of the same name",
       "D:\\Dev\\my app",
       {"C--Users-x-my-app"},
       "C--Users-x-my-app"},
      {"suffix match ignores case", "/srv/My App", {"C--Users-x-my-app"}, "C--Users-x-my-app"},
      {"suffix without a boundary is refused", "D:\\app", {"C--Users-x-webapp"}, ""},
      {"bare name equal to the folder slug", "/srv/app", {"APP"}, "APP"},
      {"trailing separator skips the suffix step", "/srv/my app/", {"C--Users-x-my-app"}, ""},
      {"drive root skips the suffix step", "C:", {"x-C"}, ""},
      {"case-equal name preferred to any suffix",
       "/work/app",
       {"C--Users-x-app", "b-app", "-WORK-APP"},
       "-WORK-APP"},
      {"nothing matches", "/work/shop", {"-work-shops", "shop-x"}, ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path base = tmp.path() / "projects";
    fs::create_directories(base);
    for (const auto& e : c.entries) fs::create_directory(base / e);
    auto [dir, slug] = find_claude_dir(c.local_path, base);
    EXPECT_EQ(slug, path_to_slug(c.local_path)) << c.what;
    EXPECT_EQ(dir, base / (c.expected_entry.empty() ? slug : c.expected_entry)) << c.what;
  }
}

TEST(FindClaudeDir, ProjectsBaseThatCannotBeListedFails) {
  TempDir tmp;
  // Something exists there but is no folder: the listing fails and the error reaches the caller
  // (a permission test would not bite when the tests run as root).
  fs::path base = tmp.path() / "projects";
  test::write_file(base, "not a folder");
  EXPECT_THROW(find_claude_dir("/work/shop", base), fs::filesystem_error);
  if (geteuid() != 0) {
    fs::remove(base);
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_exec);  // names can be tested, not listed
    EXPECT_THROW(find_claude_dir("/work/shop", base), fs::filesystem_error);
    fs::permissions(base, fs::perms::owner_all);
  }
}

TEST(FindClaudeDir, DefaultBaseIsUnderTheHomeFolder) {
  EXPECT_EQ(claude_dir().filename(), ".claude");
  auto [dir, slug] = find_claude_dir("/work/shop");
  EXPECT_EQ(dir, claude_dir() / "projects" / slug);
}

}  // namespace
}  // namespace tavorin::claude

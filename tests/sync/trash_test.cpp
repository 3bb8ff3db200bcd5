// The freedesktop Trash as file managers read it: each trashed file beside an info entry with
// its escaped original path and the deletion time, a second file of the same name under a name
// of its own, and a file that cannot be trashed left where it is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "core/platform.h"
#include "sync/trash.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using namespace tavorin::test;

TEST(Trash, FilesGoToTheHomeTrashWithTheirInfoEntries) {
  TempDir dir;
  const fs::path data = dir / "data";  // absent: made by the first trashing
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path one = dir / "proj" / "caffè e latte.txt";
  const fs::path two = dir / "proj" / "sub" / "caffè e latte.txt";
  const fs::path plain = dir / "proj" / "Makefile";
  write_text(one, "first");
  write_text(two, "second");
  write_text(plain, "all:");
  move_to_trash(one);
  move_to_trash(two);
  move_to_trash(plain);
  const fs::path trash = data / "Trash";
  EXPECT_EQ(home_trash(), trash);
  EXPECT_FALSE(fs::exists(one));
  EXPECT_FALSE(fs::exists(two));
  EXPECT_EQ(read_text(trash / "files" / "caffè e latte.txt"), "first");
  EXPECT_EQ(read_text(trash / "files" / "caffè e latte.2.txt"), "second");
  EXPECT_EQ(read_text(trash / "files" / "Makefile"), "all:");
  const std::regex entry(
      "\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  const std::pair<const char*, fs::path> infos[] = {
      {"caffè e latte.txt.trashinfo", one},
      {"caffè e latte.2.txt.trashinfo", two},
      {"Makefile.trashinfo", plain},
  };
  for (const auto& [info, original] : infos) {
    SCOPED_TRACE(info);
    std::smatch m;
    const std::string text = read_text(trash / "info" / info);
    ASSERT_TRUE(std::regex_match(text, m, entry)) << text;
    std::string escaped = original.string();
    escaped = std::regex_replace(escaped, std::regex(" "), "%20");
    escaped = std::regex_replace(escaped, std::regex("è"), "%C3%A8");
    EXPECT_EQ(m[1].str(), escaped);
  }
  EXPECT_EQ(mode_of(trash), 0700u);
  ::unsetenv("XDG_DATA_HOME");
}

// A name taken in files/ by a stray file (its info entry lost) is passed over, and no entry is
// left behind for a file that is not there.
TEST(Trash, AStrayFileKeepsItsNameAndAMissingFileLeavesNoEntry) {
  TempDir dir;
  const fs::path data = dir / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  write_text(data / "Trash" / "files" / "notes.md", "stray");
  const fs::path notes = dir / "notes.md";
  write_text(notes, "mine");
  move_to_trash(notes);
  EXPECT_EQ(read_text(data / "Trash" / "files" / "notes.md"), "stray");
  EXPECT_EQ(read_text(data / "Trash" / "files" / "notes.2.md"), "mine");
  EXPECT_FALSE(fs::exists(data / "Trash" / "info" / "notes.md.trashinfo"));
  EXPECT_THROW(move_to_trash(dir / "missing.txt"), std::runtime_error);
  EXPECT_FALSE(fs::exists(data / "Trash" / "info" / "missing.txt.trashinfo"));
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace tavorin::sync

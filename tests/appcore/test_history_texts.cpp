// The history as tavorin-cli prints it and takes it back: paths of both categories, the lines
// of `versions` and `deleted`, and which version `restore` takes when none is named.
#include <gtest/gtest.h>

#include "appcore/file_history.h"
#include "core/local_time.h"
#include "core/protocol.h"
#include "sync/history.h"

namespace tavorin::appcore {
namespace {

// Checks the texts a user reads and types for the file history, and the choice of version to
// restore, against fixed expected values and with no server or disk. The tests share one builder
// whose records differ only in id, content hash and ending. A replaced_at of 0 marks the version
// still held, a time alone marks an earlier one, and a time with a PC name marks a deletion.
sync::FileVersion version(std::int64_t id, const std::string& md5, std::int64_t replaced_at = 0,
                          const std::string& deleted_by = "") {
  sync::FileVersion v;
  v.id = id;
  v.category = core::CATEGORY_PROJECT_FILES;
  v.path = "docs/a.md";
  v.md5 = md5;
  v.size = 1536;
  v.pc_name = "PC-Casa";
  v.saved_at = 1766325900;  // 2025-12-21 14:05 UTC
  v.replaced_at = replaced_at;
  v.deleted_by = deleted_by;
  return v;
}

TEST(HistoryTexts, PathsOfBothCategoriesGoAndComeBackAsShown) {
  struct Case {
    const char* category;
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {core::CATEGORY_PROJECT_FILES, "docs/a.md", "docs/a.md"},
      {core::CATEGORY_PROJECT_FILES, "a", "a"},
      {core::CATEGORY_CLAUDE_DATA, "3c1f.jsonl", "claude-data:3c1f.jsonl"},
      {core::CATEGORY_CLAUDE_DATA, "sub/x.json", "claude-data:sub/x.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown_history_path(c.category, c.path), c.shown);
    // The extra parentheses keep the macro from splitting the braced pair at its comma.
    EXPECT_EQ(history_path_of(c.shown), (std::pair<std::string, std::string>{c.category, c.path}));
  }
  // A path typed with Windows separators names the same file.
  EXPECT_EQ(history_path_of("docs\\a.md").second, "docs/a.md");
}

TEST(HistoryTexts, EachLineOfVersionsStartsWithItsIdAndSaysWhatItIs) {
  // Formatted with the same local-time function rather than written out, so the expected text
  // holds in any time zone.
  const std::string date = core::local_time_text("%d/%m/%Y %H:%M", 1766325900);
  // 1536 bytes are 1.5 KB, which the line shows as 2 KB.
  EXPECT_EQ(version_line(version(42, "a")), "42  " + date + "  2 KB  PC-Casa  attuale");
  EXPECT_EQ(version_line(version(7, "a", 1766325960)), "7  " + date + "  2 KB  PC-Casa");
  const std::string ended = core::local_time_text("%d/%m/%Y %H:%M", 1766329500);
  EXPECT_EQ(version_line(version(9, "a", 1766329500, "PC-Ufficio")),
            "9  " + date + "  2 KB  PC-Casa  eliminato il " + ended + " da PC-Ufficio");
  // The path shown must come from this record: the version inside it still says docs/a.md, while
  // the expected line names s.jsonl with the claude-data prefix.
  sync::HistoryFile gone{core::CATEGORY_CLAUDE_DATA, "s.jsonl", true, 3,
                         version(9, "a", 1766329500, "PC-Ufficio")};
  EXPECT_EQ(deleted_line(gone),
            "claude-data:s.jsonl  eliminato il " + ended + " da PC-Ufficio, 2 KB, versione 9");
}

TEST(HistoryTexts, RestoreWithoutAnIdTakesTheNewestOtherVersionOrTheDeletedOne) {
  using V = std::vector<sync::FileVersion>;
  struct Case {
    const char* name;
    V versions;
    std::int64_t expected;  // 0: none
  };
  // Lists run from newest to oldest. In the second case version 4 has the same hash "b" as the
  // held version 5, so restoring it would change nothing and 3 is taken. In the deleted case
  // nothing is held any more, so the newest version, 5, is itself the one to bring back.
  const Case cases[] = {
      {"held, with earlier ones", {version(5, "c"), version(4, "b", 9), version(3, "a", 8)}, 4},
      {"held, the one before has the same content",
       {version(5, "b"), version(4, "b", 9), version(3, "a", 8)},
       3},
      {"held alone", {version(5, "c")}, 0},
      {"deleted", {version(5, "c", 10, "PC-Casa"), version(4, "b", 9)}, 5},
      {"nothing held", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<sync::FileVersion> chosen = sync::version_to_restore(c.versions);
    EXPECT_EQ(chosen ? chosen->id : 0, c.expected);
  }
}

}  // namespace
}  // namespace tavorin::appcore

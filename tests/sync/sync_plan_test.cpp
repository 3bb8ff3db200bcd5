// The plan of a listing sync, from the scan, the agreed digests and the listing alone: which
// files are recorded, pushed (with the copy they replace and the bytes they move), fetched
// (whole or as a tail), copied from a file held under another name, or placed as links.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "sync/sync_plan.h"

namespace tavorin::sync {
namespace {

struct Side {
  std::string md5;
  std::int64_t size = 0;
  std::string link = {};
};

struct Listed {
  std::int64_t size;
  std::string md5;
};

// One path, "f", as it stands here, in the base and on the server, and what the plan does.
struct Case {
  const char* what;
  std::optional<Side> local;
  std::optional<std::string> base;
  std::optional<Side> server;
  bool push = true;                   // false: an import
  bool leaves = false;                // the deletion plan takes care of the path
  bool kept = false;                  // the server's version may not take the place of what is here
  bool record = false;                // the local digest is recorded as agreed
  std::optional<Listed> pushed = {};  // pushed, replacing this listed copy ({0, ""}: none)
  bool fetched = false;
  std::int64_t held = -1;  // the size offered as the beginning of the fetch
  bool linked = false;
  std::int64_t planned = 0;
};

struct Built {
  std::vector<FileEntry> local;
  DigestMap base;
  ServerListing server;
  std::unordered_set<std::string> leaves;
};

FileEntry entry(const std::string& path, const Side& s) {
  FileEntry f;
  f.path = path;
  f.hash = s.md5;
  f.size = s.size;
  f.link = s.link;
  return f;
}

ListedFile listed(const std::string& path, const Side& s) {
  return ListedFile{path, s.md5, s.size, s.link};
}

TEST(SyncPlan, EachFileFromItsDigestsSizesAndWhatIsKnownOfIt) {
  const Case cases[] = {
      {"agreed on both sides", Side{"a", 10}, "a", Side{"a", 10}},
      {"same content, never agreed", Side{"a", 10}, std::nullopt, Side{"a", 10}, true, false, false,
       true},
      {"same content, an older agreement", Side{"a", 10}, "b", Side{"a", 10}, true, false, false,
       true},
      {"same content, recorded by an import too", Side{"a", 10}, std::nullopt, Side{"a", 10}, false,
       false, false, true},
      {"new here", Side{"a", 10}, std::nullopt, std::nullopt, true, false, false, false,
       Listed{0, ""}, false, -1, false, 10},
      {"agreed, gone from the server: sent back", Side{"a", 10}, "a", std::nullopt, true, false,
       false, false, Listed{0, ""}, false, -1, false, 10},
      {"changed here", Side{"b", 12}, "a", Side{"a", 12}, true, false, false, false,
       Listed{12, "a"}, false, -1, false, 12},
      {"grew here: its tail", Side{"b", 15}, "a", Side{"a", 10}, true, false, false, false,
       Listed{10, "a"}, false, -1, false, 5},
      {"grew from nothing: whole", Side{"b", 5}, "e", Side{"e", 0}, true, false, false, false,
       Listed{0, "e"}, false, -1, false, 5},
      {"changed here, on an import", Side{"b", 12}, "a", Side{"a", 12}, false},
      {"new here, on an import", Side{"a", 10}, std::nullopt, std::nullopt, false},
      {"changed here, the server's version not asked", Side{"b", 12}, "a", Side{"a", 12}, true,
       false, true, false, Listed{12, "a"}, false, -1, false, 12},
      {"grew there: its tail", Side{"a", 10}, "a", Side{"b", 15}, true, false, false, false,
       std::nullopt, true, 10, false, 5},
      {"grew there, on an import", Side{"a", 10}, "a", Side{"b", 15}, false, false, false, false,
       std::nullopt, true, 10, false, 5},
      {"shrank there: whole", Side{"a", 10}, "a", Side{"b", 8}, true, false, false, false,
       std::nullopt, true, -1, false, 8},
      {"empty here, written there: whole", Side{"e", 0}, "e", Side{"b", 5}, true, false, false,
       false, std::nullopt, true, -1, false, 5},
      {"both changed, the server's longer: whole", Side{"a", 10}, "c", Side{"b", 15}, true, false,
       false, false, std::nullopt, true, -1, false, 15},
      {"both new, the server's longer: whole", Side{"a", 10}, std::nullopt, Side{"b", 15}, true,
       false, false, false, std::nullopt, true, -1, false, 15},
      {"missing here", std::nullopt, std::nullopt, Side{"b", 7}, true, false, false, false,
       std::nullopt, true, -1, false, 7},
      {"deleted here, the deletion plan's", std::nullopt, "b", Side{"b", 7}, true, true},
      {"deleted there, the deletion plan's", Side{"a", 10}, "a", std::nullopt, true, true},
      {"changed there, a link here kept", Side{"a", 10}, "a", Side{"b", 15}, true, false, true},
      {"missing here, left out here", std::nullopt, std::nullopt, Side{"b", 7}, true, false, true},
      {"a link there", Side{"a", 10}, "a", Side{"b", 15, "t"}, true, false, false, false,
       std::nullopt, false, -1, true},
      {"a link there, missing here", std::nullopt, std::nullopt, Side{"b", 15, "t"}, true, false,
       false, false, std::nullopt, false, -1, true},
      {"a link there this PC does not make", std::nullopt, std::nullopt, Side{"b", 15, "t"}, true,
       false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Built b;
    if (k.local) b.local.push_back(entry("f", *k.local));
    if (k.base) b.base.set("f", *k.base);
    if (k.server) b.server.add(listed("f", *k.server));
    if (k.leaves) b.leaves.insert("f");
    int asked = 0;
    const SyncPlan plan =
        plan_sync({b.local, b.base, b.server, b.leaves, k.push, [&](const ListedFile& there) {
                     ++asked;
                     EXPECT_EQ(there.path, "f");
                     return k.kept;
                   }});

    ASSERT_EQ(plan.records.size(), k.record ? 1u : 0u);
    if (k.record) {
      EXPECT_EQ(plan.records[0].first, "f");
      EXPECT_EQ(plan.records[0].second, k.local->md5);
    }
    ASSERT_EQ(plan.to_push.size(), k.pushed ? 1u : 0u);
    ASSERT_EQ(plan.listed_copies.size(), k.pushed ? 1u : 0u);
    if (k.pushed) {
      EXPECT_EQ(plan.to_push[0], &b.local[0]);
      const ListedCopy& copy = plan.listed_copies.at("f");
      EXPECT_EQ(copy.size, k.pushed->size);
      EXPECT_EQ(copy.md5, k.pushed->md5);
    }
    ASSERT_EQ(plan.to_fetch.size(), k.fetched ? 1u : 0u);
    if (k.fetched) {
      const WantedFile& w = plan.to_fetch[0];
      EXPECT_EQ(w.path, "f");
      EXPECT_EQ(w.size, k.server->size);
      EXPECT_EQ(w.held_size, k.held);
      EXPECT_EQ(w.held_md5, k.held >= 0 ? k.local->md5 : "");
    }
    ASSERT_EQ(plan.to_link.size(), k.linked ? 1u : 0u);
    if (k.linked) {
      EXPECT_EQ(plan.to_link[0], b.server.find("f"));
    }
    EXPECT_TRUE(plan.copy_from.empty());
    EXPECT_EQ(plan.planned_bytes, k.planned);
    // Only a file the plan would take from the server asks whether it may.
    const bool from_server = k.fetched || k.linked || (k.kept && !k.pushed && k.server);
    EXPECT_EQ(asked, from_server ? 1 : 0);
  }
}

// A rename here with deletions on: the old name is the deletion plan's, the new one goes by
// name alone, since the server holds its content.
TEST(SyncPlan, ARenameHereMovesNoContent) {
  Built b;
  b.local.push_back(entry("docs/new.md", {"c", 4096}));
  b.base.set("old.md", "c");
  b.server.add(listed("old.md", {"c", 4096}));
  b.leaves.insert("old.md");
  const SyncPlan plan = plan_sync({b.local, b.base, b.server, b.leaves, true, {}});
  ASSERT_EQ(plan.to_push.size(), 1u);
  EXPECT_EQ(plan.to_push[0]->path, "docs/new.md");
  EXPECT_EQ(plan.listed_copies.at("docs/new.md").md5, "");
  EXPECT_TRUE(plan.to_fetch.empty());
  EXPECT_EQ(plan.planned_bytes, 0);
  EXPECT_TRUE(plan.held_contents.contains("c"));
}

// The server lists a link's target's content, which a push cannot take for held.
TEST(SyncPlan, ALinksContentIsNotHeldForAPush) {
  Built b;
  b.local.push_back(entry("copy.bin", {"c", 100}));
  b.server.add(listed("alias", {"c", 100, "target.bin"}));
  const SyncPlan plan = plan_sync({b.local, b.base, b.server, b.leaves, true, {}});
  ASSERT_EQ(plan.to_push.size(), 1u);
  EXPECT_FALSE(plan.held_contents.contains("c"));
  ASSERT_EQ(plan.to_link.size(), 1u);
  EXPECT_EQ(plan.planned_bytes, 100);
}

// The other PC renamed or copied files: a fetch whose content is here under another name is
// offered a copy from the first plain, non-empty file with it; never from a link or an empty
// file, nor for a fetch of a tail. Files of the scan come first, then the server's.
TEST(SyncPlan, AFetchHeldHereUnderAnotherNameIsOfferedACopy) {
  Built b;
  b.local.push_back(entry("a.txt", {"c", 10}));
  b.local.push_back(entry("b.txt", {"c", 10}));  // the second with the content: not offered
  b.local.push_back(entry("link", {"l", 3, "t"}));
  b.local.push_back(entry("empty", {"e", 0}));
  b.local.push_back(entry("log.txt", {"g", 10}));
  b.local.push_back(entry("mine.txt", {"m", 10}));
  b.local.push_back(entry("later.txt", {"g2", 20}));  // log.txt as the server has it
  for (const FileEntry& f : b.local) b.base.set(f.path, f.hash);
  b.server.add(listed("moved/a.txt", {"c", 10}));
  b.server.add(listed("a.txt", {"c", 10}));
  b.server.add(listed("b.txt", {"c", 10}));
  b.server.add(listed("via-link", {"l", 3}));
  b.server.add(listed("via-empty", {"e", 0}));
  b.server.add(listed("log.txt", {"g2", 20}));    // grew there: its tail
  b.server.add(listed("mine.txt", {"c", 10}));    // changed there to a content held here
  b.server.add(listed("grown-copy", {"g", 10}));  // a copy of log.txt as it is here
  b.server.add(listed("link", {"l", 3, "t"}));
  b.server.add(listed("empty", {"e", 0}));
  b.server.add(listed("later.txt", {"g2", 20}));
  const SyncPlan plan = plan_sync({b.local, b.base, b.server, b.leaves, true, {}});

  std::vector<std::string> fetched;
  for (const WantedFile& w : plan.to_fetch) fetched.push_back(w.path);
  EXPECT_EQ(fetched, (std::vector<std::string>{"log.txt", "mine.txt", "moved/a.txt", "via-link",
                                               "via-empty", "grown-copy"}));
  ASSERT_EQ(plan.copy_from.size(), 3u);
  EXPECT_EQ(plan.copy_from.at("moved/a.txt"), &b.local[0]);
  EXPECT_EQ(plan.copy_from.at("mine.txt"), &b.local[0]);
  EXPECT_EQ(plan.copy_from.at("grown-copy"), &b.local[4]);
  EXPECT_EQ(plan.to_fetch[0].held_size, 10);
  EXPECT_TRUE(plan.to_push.empty());
  EXPECT_TRUE(plan.records.empty());
  EXPECT_EQ(plan.planned_bytes, 10 + 10 + 10 + 3 + 0 + 10);
}

}  // namespace
}  // namespace tavorin::sync

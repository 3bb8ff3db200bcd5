// Which server names a PC holds under its name rules: the listing and the scan before any file
// is decided.
#include <gtest/gtest.h>

#include <algorithm>

#include "sync/held_names.h"

namespace tavorin::sync {
namespace {

constexpr NameRules WINDOWS{.windows_names = true, .case_blind = true};

struct Held {
  std::vector<std::string> server;    // what stays of the listing, in its order
  std::vector<std::string> local;     // the local files' names for the decisions
  std::vector<std::string> left_out;  // what was dropped, in order
};

Held hold(const std::vector<std::string>& listed, const std::vector<std::string>& here,
          const NameRules& rules = WINDOWS) {
  ServerListing server;
  for (const std::string& p : listed) server.add({p, std::string(32, 'a'), 1});
  std::vector<FileEntry> local;
  for (const std::string& p : here) {
    FileEntry f;
    f.path = p;
    f.full = p;
    local.push_back(f);
  }
  Held out;
  for (const NameLeftOut& n : hold_server_names(server, local, rules)) {
    EXPECT_FALSE(n.why.empty()) << n.path;
    out.left_out.push_back(n.path);
  }
  for (const ListedFile& f : server.files()) {
    EXPECT_EQ(server.find(f.path), &f);
    out.server.push_back(f.path);
  }
  for (const FileEntry& f : local) out.local.push_back(f.path);
  return out;
}

using Names = std::vector<std::string>;

TEST(HeldNames, WindowsLeavesOutWhatItCannotHoldAndKeepsTheRest) {
  const Held h = hold({"ok.txt", "appunti 10:30.txt", "con/inner.txt", "nul.txt", "trail", "trail.",
                       "trail ", "back\\slash", "docs/a.md"},
                      {"mine.txt"});
  EXPECT_EQ(h.server, (Names{"ok.txt", "trail", "docs/a.md"}));
  EXPECT_EQ(h.left_out, (Names{"appunti 10:30.txt", "con/inner.txt", "nul.txt", "trail.", "trail ",
                               "back\\slash"}));
  EXPECT_EQ(h.local, (Names{"mine.txt"}));
  // Nothing is found in the listing by a dropped name any more.
  ServerListing server;
  server.add({"a:b", std::string(32, 'a'), 1});
  std::vector<FileEntry> none;
  hold_server_names(server, none, WINDOWS);
  EXPECT_EQ(server.find("a:b"), nullptr);
}

TEST(HeldNames, ACaseBlindPcHoldsOneOfNamesEqualButForCase) {
  struct Case {
    Names listed, here;
    Names server, local, left_out;
  };
  const Case cases[] = {
      // Nothing here: the first in byte order, every sync the same.
      {{"a.txt", "A.txt"}, {}, {"A.txt"}, {}, {"a.txt"}},
      // The name this PC holds is the one it keeps.
      {{"A.txt", "a.txt"}, {"a.txt"}, {"a.txt"}, {"a.txt"}, {"A.txt"}},
      // A case-only rename here: the new name travels, the server's is left out here.
      {{"nota.txt"}, {"NOTA.txt"}, {}, {"NOTA.txt"}, {"nota.txt"}},
      {{"nota.txt", "NOTA.txt"}, {"NOTA.txt"}, {"NOTA.txt"}, {"NOTA.txt"}, {"nota.txt"}},
      // Folders equal but for case are one folder: its files keep their server names.
      {{"Src/a.txt", "src/b.txt"},
       {"Src/a.txt", "Src/b.txt"},
       {"Src/a.txt", "src/b.txt"},
       {"Src/a.txt", "src/b.txt"},
       {}},
      {{"Src/x.txt", "src/x.txt"}, {"SRC/x.txt"}, {"Src/x.txt"}, {"Src/x.txt"}, {"src/x.txt"}},
      // A file and a folder of one name: the folder's files stay, unless a file here holds it.
      {{"src", "Src/x"}, {}, {"Src/x"}, {}, {"src"}},
      {{"Src/x"}, {"src"}, {}, {"src"}, {"Src/x"}},
      {{"src"}, {"Src/y"}, {}, {"Src/y"}, {"src"}},
      // Names that differ in more than case are left alone.
      {{"a.txt", "a.txt.bak", "b/a.txt"},
       {"a.txt~", "b/c/a.txt"},
       {"a.txt", "a.txt.bak", "b/a.txt"},
       {"a.txt~", "b/c/a.txt"},
       {}},
  };
  for (const Case& c : cases) {
    const Held h = hold(c.listed, c.here);
    EXPECT_EQ(h.server, c.server) << c.listed.front();
    EXPECT_EQ(h.local, c.local) << c.listed.front();
    EXPECT_EQ(h.left_out, c.left_out) << c.listed.front();
  }
}

TEST(HeldNames, NoRulesChangeNothing) {
  const Names listed = {"a:b", "A.txt", "a.txt", "con", "trail."};
  const Held h = hold(listed, {"NOTA.txt"}, NameRules{});
  EXPECT_EQ(h.server, listed);
  EXPECT_EQ(h.local, (Names{"NOTA.txt"}));
  EXPECT_TRUE(h.left_out.empty());
}

}  // namespace
}  // namespace tavorin::sync

// The project's ignore rules: git's own verdicts (git check-ignore --no-index) on a table of the
// cases users meet and on randomized trees and patterns, and how the rules stand over the fixed
// lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sync/exclusion.h"
#include "sync/ignore_rules.h"
#include "sync/scan.h"
#include "sync_fixture.h"

namespace fs = std::filesystem;
namespace tavorin::sync {
using tavorin::test::capture_log;
using tavorin::test::read_text;
using tavorin::test::TempDir;
using tavorin::test::write_text;

namespace {

// A tree of files and folders ("/" after a folder's path) with rule files in it.
struct Tree {
  std::map<std::string, std::string> rule_files;  // path -> text
  std::set<std::string> paths;

  void make(const fs::path& root) const {
    for (const std::string& p : paths) {
      if (p.back() == '/') {
        fs::create_directories(root / p);
      } else {
        fs::create_directories((root / p).parent_path());
        write_text(root / p, "x");
      }
    }
    for (const auto& [p, text] : rule_files) {
      fs::create_directories((root / p).parent_path());
      write_text(root / p, text);
    }
  }
};

bool have_git() {
  return std::system("git --version >/dev/null 2>&1") == 0;
}

// The paths of `tree` (folders without their "/") that git calls ignored.
std::set<std::string> git_ignored(const fs::path& root, const Tree& tree) {
  std::string list;
  for (const std::string& p : tree.paths) {
    list += p.back() == '/' ? p.substr(0, p.size() - 1) : p;
    list += '\n';
  }
  write_text(root / ".git-query", list);
  const std::string cmd = "cd '" + root.string() +
                          "' && git init -q . && git check-ignore --no-index --stdin "
                          "< .git-query 2>/dev/null";
  std::set<std::string> out;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run git");
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      out.insert(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  pclose(pipe);
  return out;
}

// The same paths by the rules read from .gitignore files alone.
std::set<std::string> our_ignored(const fs::path& root, const Tree& tree) {
  const IgnoreRules rules(root, true);
  std::set<std::string> out;
  for (const std::string& p : tree.paths) {
    const bool dir = p.back() == '/';
    const std::string rel = dir ? p.substr(0, p.size() - 1) : p;
    if (rules.excludes(rel, dir, nullptr)) out.insert(rel);
  }
  return out;
}

std::string lines(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [p, t] : files) out += "--- " + p + "\n" + t;
  return out;
}

}  // namespace

TEST(IgnoreRules, AgreeWithGitOnTheCasesUsersMeet) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  struct Case {
    std::string gitignore;  // at the root
    std::map<std::string, std::string> deeper;
    std::set<std::string> paths;
    std::set<std::string> ignored;  // what git says, written out
  };
  const std::vector<Case> cases = {
      // a name at any depth; "/" anchors it to the folder of the file
      {"target\n",
       {},
       {"target/x", "src/target/y", "targets"},
       {"target", "target/x", "src/target", "src/target/y"}},
      {"/target\n", {}, {"target/x", "src/target/y"}, {"target", "target/x"}},
      // a trailing "/" matches folders only
      {"log/\n", {}, {"log", "a/log/x"}, {"a/log", "a/log/x"}},
      // a "/" in the middle anchors as a leading one does
      {"doc/*.txt\n", {}, {"doc/a.txt", "doc/sub/b.txt", "x/doc/c.txt"}, {"doc/a.txt"}},
      // "**" spans folders at the start, the middle and the end
      {"**/cache\n",
       {},
       {"cache/1", "a/b/cache/2"},
       {"cache", "cache/1", "a/b/cache", "a/b/cache/2"}},
      {"a/**/z\n", {}, {"a/z", "a/b/c/z", "b/a/z"}, {"a/z", "a/b/c/z"}},
      {"out/**\n", {}, {"out/1", "out/d/2"}, {"out/1", "out/d", "out/d/2"}},
      // "**" glued to a name is two plain stars
      {"a**b\n", {}, {"axb", "a/b", "ab"}, {"axb", "ab"}},
      // negation: the later line wins; nothing comes back from inside an ignored folder
      {"*.log\n!keep.log\n", {}, {"a.log", "keep.log", "d/keep.log"}, {"a.log"}},
      {"d/\n!d/f\n", {}, {"d/f", "d/g"}, {"d", "d/f", "d/g"}},
      {"d/*\n!d/f\n", {}, {"d/f", "d/g"}, {"d/g"}},
      // escapes, comments, trailing spaces
      {"\\#x\n#y\n\\!z\nsp \nesc\\ \n",
       {},
       {"#x", "#y", "!z", "sp", "esc "},
       {"#x", "!z", "sp", "esc "}},
      // classes and "?" never match "/"
      {"[a-c]?\nf[!o]o\n", {}, {"ax", "dx", "fao", "foo", "a/x"}, {"ax", "fao"}},
      // a deeper .gitignore wins over the root's, and applies below its folder only
      {"*.tmp\n",
       {{"sub/.gitignore", "!*.tmp\n/only\n"}},
       {"a.tmp", "sub/b.tmp", "sub/only", "only", "sub/x/only"},
       {"a.tmp", "sub/only"}},
      // a CR before the LF is not part of the pattern
      {"crlf\r\n", {}, {"crlf"}, {"crlf"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Tree tree;
    tree.rule_files = c.deeper;
    tree.rule_files[".gitignore"] = c.gitignore;
    for (const std::string& p : c.paths) {
      tree.paths.insert(p);
      // every folder on the way is asked about too
      for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        tree.paths.insert(p.substr(0, slash + 1));
      }
    }
    tree.make(dir.path());
    const std::set<std::string> git = git_ignored(dir.path(), tree);
    EXPECT_EQ(git, c.ignored) << "git itself, for:\n" << lines(tree.rule_files);
    EXPECT_EQ(our_ignored(dir.path(), tree), git) << lines(tree.rule_files);
  }
}

TEST(IgnoreRules, AgreeWithGitOnRandomTreesAndPatterns) {
  if (!have_git()) GTEST_SKIP() << "git is not installed";
  std::mt19937 rng(20261221);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  const std::vector<std::string> dir_names = {"a", "b", "ab", "c.d", "x"};
  const std::vector<std::string> file_names = {"a",   "b",  "ab", "ba", "a.c",
                                               "b.c", "!a", "#b", "a b"};
  const std::vector<std::string> pieces = {
      "a",    "b",    "ab",    "*", "**",  "?",  "[ab]",        "[!a]", "a*",  "*.c",  "[a-b]",
      "\\!a", "\\#b", "a\\ b", "x", "c.d", "*b", "[[:alpha:]]", "a?",   "**a", "[^b]", "\\*"};
  auto pattern = [&] {
    std::string p;
    if (chance(20)) p += "!";
    if (chance(20)) p += "/";
    const int parts = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < parts; ++i) {
      if (i > 0) p += chance(85) ? "/" : "";
      p += pick(pieces);
    }
    if (chance(25)) p += "/";
    if (chance(5)) p += " ";
    return p;
  };
  int compared = 0, ignored = 0;
  for (int round = 0; round < 150; ++round) {
    Tree tree;
    std::vector<std::string> dirs = {""};
    const int dir_count = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < dir_count; ++i) {
      const std::string parent = pick(dirs);
      if (std::count(parent.begin(), parent.end(), '/') >= 3) continue;
      const std::string d = parent + pick(dir_names) + "/";
      if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) dirs.push_back(d);
      tree.paths.insert(d);
    }
    for (int i = 0; i < 12; ++i) {
      const std::string f = pick(dirs) + pick(file_names);
      if (!tree.paths.contains(f + "/")) tree.paths.insert(f);
    }
    for (const std::string& d : dirs) {
      if (!d.empty() && !chance(30)) continue;
      std::string text;
      const int n = std::uniform_int_distribution<int>(1, 5)(rng);
      for (int i = 0; i < n; ++i) text += pattern() + "\n";
      tree.rule_files[d + ".gitignore"] = text;
    }
    // a file and a folder of the same path cannot both be
    std::erase_if(tree.paths, [&](const std::string& p) {
      return p.back() != '/' && tree.paths.contains(p + "/");
    });
    TempDir dir;
    tree.make(dir.path());
    const std::set<std::string> git = git_ignored(dir.path(), tree);
    const std::set<std::string> ours = our_ignored(dir.path(), tree);
    compared += static_cast<int>(tree.paths.size());
    ignored += static_cast<int>(git.size());
    ASSERT_EQ(ours, git) << "round " << round << "\n" << lines(tree.rule_files);
  }
  // Enough of both verdicts for the comparison to mean something.
  EXPECT_GT(compared, 1000);
  EXPECT_GT(ignored, compared / 10);
  EXPECT_LT(ignored, compared - compared / 10);
  std::printf("%d paths compared, %d ignored\n", compared, ignored);
}

TEST(IgnoreRules, StandOverTheFixedListsWithLimitsNoRuleCrosses) {
  TempDir dir;
  write_text(dir / ".tavorinignore",
             "target/\n!build/\n!*.zip\n!.git/\nLICENSE\n!dist/keep.txt\n.tavorinignore\n");
  const IgnoreRules rules(dir.path(), false);
  struct Case {
    std::string path;
    bool dir;
    bool excluded;
    std::string by;
  };
  const std::vector<Case> cases = {
      {"build", true, false, ""},  // the fixed lists' folder, brought back
      {"src/build/config.py", false, false, ""},
      {"target", true, true, ".tavorinignore"},  // left out by the project
      {"target/debug/app.d", false, true, ".tavorinignore"},
      {"pack.zip", false, false, ""},  // a fixed extension brought back
      {"LICENSE", false, true, ".tavorinignore"},
      {"README", false, false, ""},
      {"dist/keep.txt", false, true, ""},  // inside a folder the fixed lists leave out
      {".git", true, true, ""},            // never, whatever the rules say
      {"sub/.git/config", false, true, ""},
      {"a/.tavorin-tmp-1f-0", false, true, ""},  // an unfinished write
      {".tavorinignore", false, false, ""},      // the rules themselves always travel
      {"node_modules", true, true, ""},
  };
  for (const Case& c : cases) {
    const Exclusion ex = exclusion_of(c.path, c.dir, rules);
    EXPECT_EQ(ex.excluded, c.excluded) << c.path;
    EXPECT_EQ(ex.by_rules, c.by) << c.path;
  }
  // Without the file the fixed lists decide alone, and the .gitignore files count only when
  // the project's option says so.
  fs::remove(dir / ".tavorinignore");
  write_text(dir / ".gitignore", "*.md\n!build/\n");
  EXPECT_TRUE(is_excluded("build/x.py", IgnoreRules(dir.path(), false)));
  EXPECT_FALSE(is_excluded("notes.md", IgnoreRules(dir.path(), false)));
  EXPECT_FALSE(is_excluded("build/x.py", IgnoreRules(dir.path(), true)));
  EXPECT_TRUE(is_excluded("notes.md", IgnoreRules(dir.path(), true)));
  EXPECT_EQ(exclusion_of("notes.md", false, IgnoreRules(dir.path(), true)).by_rules, ".gitignore");
}

// A pattern that matches many files names the first few and counts the rest in one line, on
// every scan alike; the files it lets through are taken as before.
TEST(IgnoreRules, AScanNamesAFewOfWhatTheRulesLeaveOutAndCountsThemAll) {
  TempDir dir;
  const fs::path log = capture_log(dir.path());
  const fs::path project = dir / "p";
  write_text(project / ".tavorinignore", "*.log\n");
  for (int i = 0; i < 25; ++i) write_text(project / ("run" + std::to_string(i) + ".log"), "x");
  write_text(project / "main.c", "int main;");
  const IgnoreRules rules(project, false);
  ScanOptions options;
  options.rules = &rules;
  for (int pass = 0; pass < 2; ++pass) {
    const ScanResult scanned = scan_folder(project, options);
    EXPECT_EQ(scanned.files.size(), 2u);  // main.c and .tavorinignore
    EXPECT_EQ(scanned.excluded, 25);
  }
  const std::string text = read_text(log);
  std::size_t named = 0;
  for (auto at = text.find("is left out by .tavorinignore"); at != std::string::npos;
       at = text.find("is left out by .tavorinignore", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 20u) << text;
  EXPECT_NE(text.find("5 more paths of this folder are left out by the project's rules"),
            std::string::npos)
      << text;
}

}  // namespace tavorin::sync

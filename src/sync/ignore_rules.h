// A project's own ignore rules: the `.tavorinignore` file at its root and, when the project's
// "gitignore" option is on, its `.gitignore` files at every level, read and matched exactly as
// git reads and matches them (patterns, "/" anchoring, "**", a trailing "/" for folders only,
// "\" escapes, "!" negation, the later line and the deeper file winning).
//
// The levels, lowest first: the fixed lists (exclusion.h), the `.gitignore` files from the root
// down to the path's own folder, then `.tavorinignore`. The highest level with a pattern that
// matches decides, as a later .gitignore does in git, so `!build/` in `.tavorinignore` brings
// back the folders the fixed lists leave out. As in git, nothing inside a left-out folder can
// be brought back by a pattern for its files alone. Matching is case-sensitive on every PC, so
// that all PCs of a project agree.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavorin::sync {

// The name of the project's own rule file, at the project's root.
inline constexpr std::string_view TAVORINIGNORE = ".tavorinignore";
inline constexpr std::string_view GITIGNORE = ".gitignore";

// One line of a rule file, parsed as git parses it.
struct IgnorePattern {
  std::string text;           // without the "!", the trailing "/" and the leading anchor's escapes
  bool negative = false;      // "!": brings back what a lower pattern leaves out
  bool folders_only = false;  // a trailing "/"
  bool basename = false;      // no "/" in it: matches the name at any depth below its folder
  std::size_t literal_prefix = 0;  // leading characters with no wildcard
};

// The patterns of one file's text (lines, "#" comments, trailing spaces unless escaped, a CR
// before the LF and a UTF-8 byte order mark dropped, as git does).
std::vector<IgnorePattern> parse_ignore_text(std::string_view text);

// Git's wildmatch: whether `text` matches `pattern`; with `pathname`, "*", "?" and classes
// never match "/" and "**" between slashes spans folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

// What the rule files say of one path.
enum class RuleVerdict { none, ignored, kept };

struct RuleDecision {
  RuleVerdict verdict = RuleVerdict::none;
  std::string source;  // the rule file that decided, relative to the project ("" for none)
};

class IgnoreRules {
 public:
  // No rule files: only the fixed lists decide.
  IgnoreRules() = default;
  // The rules of the project at `folder`: its `.tavorinignore` and, with `gitignore`, the
  // `.gitignore` of each folder, each read the first time a path below it is asked about (a
  // rule file that is missing, unreadable or a link counts as empty). Safe to ask from several
  // threads.
  IgnoreRules(std::filesystem::path folder, bool gitignore);

  // Rules that decide nothing (the session data, a project with no rule files).
  static const IgnoreRules& none();

  bool empty() const { return folder_.empty(); }
  bool gitignore() const { return gitignore_; }

  // The decision of the rule files alone for the path `rel` ("/" separated, relative to the
  // project), a folder when `is_dir`, given that no folder above it is left out: the highest
  // level with a matching pattern decides, and within a file its last matching line.
  RuleDecision decide(std::string_view rel, bool is_dir) const;

  // Whether `rel` is left out: some folder above it is (checked from the top down), or the path
  // itself; at each step the rule files decide, and where they say nothing `lowest` does (the
  // fixed lists; given the name and whether it is a folder). `source` is set to the rule file
  // that left it out, "" when `lowest` did.
  bool excludes(std::string_view rel, bool is_dir,
                const std::function<bool(std::string_view name, bool is_dir)>& lowest,
                std::string* source = nullptr) const;

 private:
  struct File {
    std::string name;  // relative to the project
    std::string base;  // the folder it is in, "" or ending in "/"
    std::vector<IgnorePattern> patterns;
  };
  std::shared_ptr<const File> load(const std::string& dir, std::string_view name) const;
  std::shared_ptr<const File> gitignore_in(const std::string& dir) const;

  std::filesystem::path folder_;
  bool gitignore_ = false;
  std::shared_ptr<const File> tavorinignore_;
  mutable std::mutex lock_;
  mutable std::map<std::string, std::shared_ptr<const File>, std::less<>> gitignores_;
};

}  // namespace tavorin::sync

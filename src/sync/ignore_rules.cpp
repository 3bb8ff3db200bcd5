// The project's rule files, parsed and matched as git does.
#include "sync/ignore_rules.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/log.h"
#include "core/long_path.h"
#include "sync/path_text.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

// Drops the trailing spaces of a line, but not one escaped with "\".
void trim_trailing_spaces(std::string& line) {
  // Start of the run of spaces being read, or npos when the last character was not a plain space.
  // For "a b  " it ends as 3, and the cut leaves "a b".
  std::size_t last_space = std::string::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_space == std::string::npos) last_space = i;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return;
    last_space = std::string::npos;
  }
  if (last_space != std::string::npos) line.resize(last_space);
}

bool glob_special(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

// Git's character class names; false for a name it does not know.
bool in_class(std::string_view name, unsigned char c, bool& known) {
  // Set for every name listed below; the caller gives up on the pattern when it comes back false.
  // `c` is unsigned because the ctype functions are undefined for negative values.
  known = true;
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  known = false;
  return false;
}

// NOMATCH lets an enclosing star try a later start. ABORT_ALL says no later start can help, as the
// text ran out or the pattern is malformed. ABORT_TO_STARSTAR says a star that may not cross "/"
// got stuck, so just a star that may cross it should go on trying.
enum Wild { MATCH, NOMATCH, ABORT_ALL, ABORT_TO_STARSTAR };

// Git's dowild over NUL-terminated copies: `pattern` is where the whole pattern starts (for the
// "**" that must begin it or follow a "/").
int dowild(const unsigned char* p, const unsigned char* text, bool pathname,
           const unsigned char* pattern) {
  unsigned char p_ch;
  for (; (p_ch = *p) != '\0'; text++, p++) {
    unsigned char t_ch = *text;
    // Text is used up while pattern remains; a star alone may still match, since it can stand for
    // nothing.
    if (t_ch == '\0' && p_ch != '*') return ABORT_ALL;
    switch (p_ch) {
      case '\\':
        // The escaped character is compared literally. A "\" that ends the pattern yields NUL
        // here, which differs from the text character, so the loop returns before stepping past
        // the terminator.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return NOMATCH;
        continue;
      case '?':
        if (pathname && t_ch == '/') return NOMATCH;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const unsigned char* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern || *prev_p == '/') &&
              (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            if (p[0] == '/' && dowild(p + 1, text, pathname, pattern) == MATCH) return MATCH;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          if (!match_slash) {
            for (const unsigned char* t = text; *t; ++t) {
              if (*t == '/') return NOMATCH;
            }
          }
          return MATCH;
        }
        // A star before "/" can end at one place alone, the next slash, so it goes there without
        // trying other lengths.
        if (!match_slash && *p == '/') {
          while (*text && *text != '/') ++text;
          if (!*text) return NOMATCH;
          break;  // the slash is consumed by the loop
        }
        for (;;) {
          if (t_ch == '\0') break;
          // With a literal next, starts that cannot match are skipped without recursion. For
          // "*.txt" on "a.b.txt" the rest is tried at the first dot, fails, and is tried again at
          // the second, where it matches.
          if (!glob_special(static_cast<char>(*p))) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              text++;
            }
            if (t_ch != p_ch) return match_slash ? ABORT_ALL : ABORT_TO_STARSTAR;
          }
          const int matched = dowild(p, text, pathname, pattern);
          if (matched != NOMATCH) {
            // A star that may cross "/" ignores ABORT_TO_STARSTAR from the rest of the pattern and
            // moves on to the next start; other results are final.
            if (!match_slash || matched != ABORT_TO_STARSTAR) return matched;
          } else if (!match_slash && t_ch == '/') {
            return ABORT_TO_STARSTAR;
          }
          t_ch = *++text;
        }
        return ABORT_ALL;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        unsigned char prev_ch = 0;
        bool matched = false;
        // The body runs once before "]" is tested, so a "]" that comes first is a member: "[]a]"
        // accepts "]" and "a".
        do {
          if (!p_ch) return ABORT_ALL;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return ABORT_ALL;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return ABORT_ALL;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            // Zero becomes `prev_ch`, so the end of a range cannot start another: "[a-c-e]" is a
            // to c, "-" and "e".
            p_ch = 0;
          } else if (p_ch == '[' && p[1] == ':') {
            const unsigned char* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') ++p;
            if (!p_ch) return ABORT_ALL;
            // Length of the name without its closing colon: 5 for "[:digit:]". It is -1 for "[:]",
            // where "]" follows at once.
            const long n = p - s - 1;
            if (n < 0 || p[-1] != ':') {
              // no ":]": a plain "["
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              // Jumps to the loop condition, which records "[" as the previous member and reads on
              // from the ":".
              continue;
            }
            bool known = false;
            if (in_class(
                    std::string_view(reinterpret_cast<const char*>(s), static_cast<std::size_t>(n)),
                    t_ch, known)) {
              matched = true;
            }
            if (!known) return ABORT_ALL;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        // In pathname mode a bracket does not match "/", not even a negated one such as "[!a]".
        if (matched == negated || (pathname && t_ch == '/')) return NOMATCH;
        continue;
      }
    }
  }
  return *text ? NOMATCH : MATCH;
}

std::size_t literal_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !glob_special(s[i])) ++i;
  return i;
}

// Git's match_basename: a pattern with no "/" against the last name of the path.
bool match_basename(const IgnorePattern& pat, std::string_view name) {
  if (pat.literal_prefix == pat.text.size()) return name == pat.text;
  return wildmatch(pat.text, name, false);
}

// Git's match_pathname: the pattern is relative to `base` ("" or "dir/"), anchored.
bool match_pathname(const IgnorePattern& pat, std::string_view path, std::string_view base) {
  std::string_view pattern = pat.text;
  std::size_t prefix = pat.literal_prefix;
  // The leading "/" only anchors the pattern. It was counted in the literal prefix, so both shrink
  // together.
  if (!pattern.empty() && pattern.front() == '/') {
    pattern.remove_prefix(1);
    --prefix;
  }
  // `base` ends in "/", so rules from "src/" do not reach "src2/a"; the length test also shuts out
  // the folder itself.
  if (!base.empty()) {
    if (path.size() < base.size() + 1 || path.substr(0, base.size()) != base) return false;
  }
  std::string_view name = path.substr(base.size());
  if (prefix > 0) {
    if (prefix > name.size() || pattern.substr(0, prefix) != name.substr(0, prefix)) return false;
    pattern.remove_prefix(prefix);
    name.remove_prefix(prefix);
    if (pattern.empty() && name.empty()) return true;
  }
  return wildmatch(pattern, name, true);
}

// The file's last line that matches `path`, or nullptr.
const IgnorePattern* last_match(const std::vector<IgnorePattern>& patterns, std::string_view path,
                                std::string_view base, bool is_dir) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Walks backwards, so a later line overrides an earlier one. The pointer returned lives as long
  // as `patterns`.
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    if (it->folders_only && !is_dir) continue;
    if (it->basename ? match_basename(*it, name) : match_pathname(*it, path, base)) return &*it;
  }
  return nullptr;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  // The copies supply the terminating NUL that `dowild` stops at and looks ahead to; a string_view
  // does not promise one.
  const std::string p(pattern), t(text);
  const auto* pp = reinterpret_cast<const unsigned char*>(p.c_str());
  return dowild(pp, reinterpret_cast<const unsigned char*>(t.c_str()), pathname, pp) == MATCH;
}

std::vector<IgnorePattern> parse_ignore_text(std::string_view text) {
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<IgnorePattern> patterns;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // Goes before the trimming, so that spaces in front of a CRLF line end are trimmed too.
    if (line.back() == '\r') line.pop_back();
    trim_trailing_spaces(line);
    IgnorePattern pat;
    std::string_view p = line;
    if (!p.empty() && p.front() == '!') {
      pat.negative = true;
      p.remove_prefix(1);
    }
    if (!p.empty() && p.back() == '/') {
      pat.folders_only = true;
      p.remove_suffix(1);
    }
    // Decided after the closing "/" is gone, so "build/" matches a folder at any depth, while
    // "/build" and "a/b" are anchored. "!build/" ends up negative, for folders only, with the text
    // "build".
    pat.basename = p.find('/') == std::string_view::npos;
    pat.literal_prefix = literal_length(p);
    pat.text = std::string(p);
    patterns.push_back(std::move(pat));
  }
  return patterns;
}

IgnoreRules::IgnoreRules(fs::path folder, bool gitignore)
    : folder_(std::move(folder)), gitignore_(gitignore) {
  // Read once here; the .gitignore files are read when a path first needs them.
  tavorinignore_ = load("", TAVORINIGNORE);
}

const IgnoreRules& IgnoreRules::none() {
  static const IgnoreRules rules;
  return rules;
}

std::shared_ptr<const IgnoreRules::File> IgnoreRules::load(const std::string& dir,
                                                           std::string_view name) const {
  // The result is never null: a rule file that is absent or cannot be read yields one without
  // patterns.
  auto file = std::make_shared<File>();
  file->name = dir + std::string(name);
  file->base = dir;
  std::string rel = file->name;
  for (char& c : rel) {
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  }
  const fs::path full = folder_ / path_from_utf8(rel);
  std::error_code ec;
  // Like git, a rule file that is a link is not read.
  if (fs::is_symlink(core::os_path(full), ec) || !fs::is_regular_file(core::os_path(full), ec)) {
    return file;
  }
  std::ifstream in(core::os_path(full), std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // Tests `in` and not `text`: an empty file sets the fail bit on `text`, and that is no read
  // error.
  if (!in || in.bad()) {
    core::log::warning("Cannot read the rules in " + utf8_text(full) + "; they count as empty");
    return file;
  }
  file->patterns = parse_ignore_text(text.str());
  return file;
}

std::shared_ptr<const IgnoreRules::File> IgnoreRules::gitignore_in(const std::string& dir) const {
  {
    std::lock_guard guard(lock_);
    if (auto it = gitignores_.find(dir); it != gitignores_.end()) return it->second;
  }
  // Read without the lock, so other threads need not wait for the disk. Two threads may load the
  // same folder; `emplace` keeps the first result and both return it. Folders without rules are
  // cached too.
  auto file = load(dir, GITIGNORE);
  std::lock_guard guard(lock_);
  return gitignores_.emplace(dir, std::move(file)).first->second;
}

RuleDecision IgnoreRules::decide(std::string_view rel, bool is_dir) const {
  if (empty()) return {};
  auto decided = [](const IgnorePattern* pat, const File& file) {
    return RuleDecision{pat->negative ? RuleVerdict::kept : RuleVerdict::ignored, file.name};
  };
  // A match here is final either way, so a .gitignore cannot overturn it.
  if (tavorinignore_) {
    if (const IgnorePattern* pat = last_match(tavorinignore_->patterns, rel, "", is_dir)) {
      return decided(pat, *tavorinignore_);
    }
  }
  if (!gitignore_) return {};
  // The deepest folder's file first: the folders above the path, from its own up to the root.
  std::size_t end = rel.rfind('/');
  // For "a/b/c.txt" the folders tried are "a/b/", "a/" and "".
  for (;;) {
    const std::string dir =
        end == std::string_view::npos ? "" : std::string(rel.substr(0, end + 1));
    const auto file = gitignore_in(dir);
    if (const IgnorePattern* pat = last_match(file->patterns, rel, file->base, is_dir)) {
      return decided(pat, *file);
    }
    // Stopping at 0 matters: `end - 1` would wrap round to npos, and the search would start over
    // from the end of the path.
    if (end == std::string_view::npos || end == 0) break;
    end = rel.rfind('/', end - 1);
  }
  return {};
}

bool IgnoreRules::excludes(std::string_view rel, bool is_dir,
                           const std::function<bool(std::string_view, bool)>& lowest,
                           std::string* source) const {
  // Asks `lowest` just when no rule decides, and empties `source` then to show that no rule file
  // was behind it.
  auto left_out = [&](std::string_view path, std::string_view name, bool dir) {
    const RuleDecision d = decide(path, dir);
    if (d.verdict == RuleVerdict::none) {
      if (!lowest || !lowest(name, dir)) return false;
      if (source) source->clear();
      return true;
    }
    if (d.verdict == RuleVerdict::kept) return false;
    if (source) *source = d.source;
    return true;
  };
  std::size_t start = 0;
  // Tests the folders above the path from the top down. With "build/" and "!build/keep.txt", the
  // path "build/keep.txt" is left out at "build", before its own rule is looked at. A folder that
  // is kept merely lets the walk go on.
  for (;;) {
    const auto sep = rel.find('/', start);
    if (sep == std::string_view::npos) break;
    if (left_out(rel.substr(0, sep), rel.substr(start, sep - start), true)) return true;
    start = sep + 1;
  }
  return left_out(rel, rel.substr(start), is_dir);
}

}  // namespace tavorin::sync

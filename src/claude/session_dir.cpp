// Naming and finding the session-data folder Claude Code keeps for a local folder.
#include "claude/session_dir.h"

#include <cstdint>
#include <system_error>

#include "claude/claude_path.h"
#include "core/platform.h"

namespace tavorin::claude {
namespace {

// Claude Code cuts longer slugs and makes them unique with a hash of the whole path.
constexpr std::size_t MAX_SLUG_UNITS = 200;

bool is_ascii_alnum(char16_t u) {
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// One "-" per UTF-16 code unit outside A-Z, a-z, 0-9, as Claude Code's own replacement does.
std::string replace_units(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (char16_t u : units) out.push_back(is_ascii_alnum(u) ? static_cast<char>(u) : '-');
  return out;
}

// Java's String.hashCode over UTF-16 code units, its absolute value in base 36.
std::string java_hash_base36(std::u16string_view units) {
  std::uint32_t h = 0;
  for (char16_t u : units) h = 31u * h + u;
  std::int64_t value = static_cast<std::int32_t>(h);
  if (value < 0) value = -value;
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  }
  return digits;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool exists_quietly(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// The slug of the bare last component of the path as the caller wrote it: after the last "\" or
// "/", or after a drive. Empty for a root or a path with a trailing separator.
std::string folder_slug_of(const std::filesystem::path& local_path) {
  std::u16string units = internal::utf16_units(local_path);
  std::size_t start = 0;
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i] == u'/' || units[i] == u'\\') start = i + 1;
  if (start == 0 && units.size() >= 2 && units[1] == u':' && is_ascii_alnum(units[0]) &&
      !(units[0] >= u'0' && units[0] <= u'9'))
    start = 2;
  return replace_units(std::u16string_view(units).substr(start));
}

std::string entry_name(const std::filesystem::directory_entry& e) {
  return internal::utf8_text(e.path().filename());
}

}  // namespace

std::filesystem::path claude_dir() {
  return core::home_dir() / ".claude";
}

std::string path_to_slug(const std::filesystem::path& folder_path) {
  std::u16string units = internal::utf16_units(claude_project_path(folder_path));
  std::string slug = replace_units(units);
  if (slug.size() <= MAX_SLUG_UNITS) return slug;
  return slug.substr(0, MAX_SLUG_UNITS) + "-" + java_hash_base36(units);
}

std::pair<std::filesystem::path, std::string> find_claude_dir(
    const std::filesystem::path& local_path) {
  return find_claude_dir(local_path, claude_dir() / "projects");
}

std::pair<std::filesystem::path, std::string> find_claude_dir(
    const std::filesystem::path& local_path, const std::filesystem::path& projects_base) {
  const std::string slug = path_to_slug(local_path);
  const std::filesystem::path exact = projects_base / slug;
  if (!exists_quietly(projects_base)) return {exact, slug};
  if (exists_quietly(exact)) return {exact, slug};

  // A listing error passes to the caller: the sync must not guess a folder it could not see.
  const std::string slug_lower = ascii_lower(slug);
  for (const auto& e : std::filesystem::directory_iterator(projects_base)) {
    if (ascii_lower(entry_name(e)) == slug_lower) return {e.path(), slug};
  }

  // Another PC's folder of the same name: the suffix must start at a "-" boundary, or D:\app
  // would take over the sessions of C:\Users\x\webapp.
  const std::string folder_slug = ascii_lower(folder_slug_of(local_path));
  if (!folder_slug.empty()) {
    const std::string bounded = "-" + folder_slug;
    for (const auto& e : std::filesystem::directory_iterator(projects_base)) {
      std::string name = ascii_lower(entry_name(e));
      if (name == folder_slug ||
          (name.size() >= bounded.size() &&
           name.compare(name.size() - bounded.size(), bounded.size(), bounded) == 0))
        return {e.path(), slug};
    }
  }
  return {exact, slug};
}

}  // namespace tavorin::claude

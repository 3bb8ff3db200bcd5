// Naming what a sync leaves out: one warning per path and reason for each run of the program,
// so that auto-sync, which scans every pass, does not repeat the same lines all day.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavorin::sync {

// Logs "Left out of the sync: <why> (in <folder>)" the first time this process meets that line.
// `why` names the path, quoted as printable_text gives it.
void name_left_out(const std::string& why, const std::filesystem::path& folder);

// What the project's own rules leave out in one scan or one listing, counted, the first
// RULES_NAMED paths named through name_left_out and the rest in one line at the end: a pattern
// like "*.log" may match thousands of files, and the log names the rule, not each of them.
class RulesLeftOut {
 public:
  static constexpr std::int64_t RULES_NAMED = 20;
  explicit RulesLeftOut(std::filesystem::path folder) : folder_(std::move(folder)) {}
  RulesLeftOut(const RulesLeftOut&) = delete;
  RulesLeftOut& operator=(const RulesLeftOut&) = delete;
  // Counts one path; names it (`why` as for name_left_out) while RULES_NAMED or fewer were.
  void add(const std::string& why);
  std::int64_t count() const { return count_; }
  // "N more paths <what> are left out by the project's rules" for those not named.
  void finish(const std::string& what);

 private:
  std::filesystem::path folder_;
  std::int64_t count_ = 0;
};

}  // namespace tavorin::sync

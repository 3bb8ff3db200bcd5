// The once-per-run log of what a sync leaves out.
#include "sync/left_out.h"

#include "core/log.h"
#include "core/printable_text.h"
#include "sync/path_text.h"

namespace tavorin::sync {

// The folder is part of the line, so the same reason in two projects is two lines, each logged
// once.
void name_left_out(const std::string& why, const std::filesystem::path& folder) {
  core::log::warning_once("Left out of the sync: " + why + " (in " +
                          core::printable_text(utf8_text(folder)) + ")");
}

void RulesLeftOut::add(const std::string& why) {
  // Counted before the test: the 20th path is still named, the 21st only counted.
  if (++count_ <= RULES_NAMED) name_left_out(why, folder_);
}

void RulesLeftOut::finish(const std::string& what) {
  if (count_ <= RULES_NAMED) return;
  // With 23 counted, this reports 3.
  name_left_out(std::to_string(count_ - RULES_NAMED) + " more paths " + what +
                    " are left out by the project's rules",
                folder_);
}

}  // namespace tavorin::sync

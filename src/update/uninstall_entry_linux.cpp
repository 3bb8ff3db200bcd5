// Linux: no uninstall entry of ours to keep in step.
#include "update/uninstall_entry.h"

namespace tavorin::update {

void record_installed_version(const std::string&) {}

}  // namespace tavorin::update

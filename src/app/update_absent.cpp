// A build without the update subsystem: no update check, nothing to clean up.
#include "app/tavorin_app.h"

namespace tavorin {

void TavorinApp::_check_update_bg(std::shared_ptr<AppShared>) {}
void TavorinApp::_prompt_update(const UpdateInfo&) {}
void TavorinApp::_cleanup_old_backup() {}

}  // namespace tavorin

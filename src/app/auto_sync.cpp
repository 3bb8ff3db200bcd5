// The background auto-sync loop and the server watch.
#include "app/tavorin_app.h"

namespace tavorin {

void TavorinApp::auto_sync_loop(std::shared_ptr<AppShared>) {}

}  // namespace tavorin

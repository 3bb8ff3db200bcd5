// The project actions: adding a folder (button and command line), "Sync ora", import, removal.
#include "app/tavorin_app.h"

namespace tavorin {

void TavorinApp::handle_argv(const std::vector<std::string>&) {}
void TavorinApp::add_folder() {}
void TavorinApp::remove_project() {}
void TavorinApp::import_selected() {}
void TavorinApp::sync_all_now() {}

}  // namespace tavorin

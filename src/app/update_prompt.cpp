// Offering an update found by the update service, and the clean-up after an earlier one.
#include <QApplication>
#include <chrono>
#include <thread>

#include "app/main_window.h"
#include "app/tavorin_app.h"
#include "core/constants.h"
#include "core/log.h"
#include "update/update.h"

namespace tavorin {

void TavorinApp::_check_update_bg(std::shared_ptr<AppShared> state) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  if (state->deployment.update_base_url.empty()) return;
  std::optional<UpdateInfo> update;
  try {
    update = check_for_update(state->deployment.update_base_url);
  } catch (const std::exception&) {
    return;  // the check logs its own failures
  }
  if (!update) return;
  log::info("Update available: " + update->version);
  state->ui->post([this, info = *update] { _prompt_update(info); });
}

void TavorinApp::_prompt_update(const UpdateInfo& update) {
  std::string message = "Nuova versione disponibile: v" + update.version +
                        "\n\nVersione attuale: v" + std::string(VERSION);
  if (!update.changelog.empty()) message += "\n\nNovita:\n" + update.changelog;
  message += "\n\nAggiornare ora?";
  if (!dialogs.yes_no("Aggiornamento disponibile", message)) return;
  set_status("Scaricamento aggiornamento in corso...");
  std::thread([this, state = shared, url = update.url] {
    if (do_self_update(url)) {
      state->running = false;
      state->ui->post([this] { destroy_main_window(); });
      return;
    }
    state->post_status("Errore aggiornamento");
    state->ui->post(
        [this] { dialogs.error("Errore", "Impossibile aggiornare. Riprova piu tardi."); });
  }).detach();
}

void TavorinApp::_cleanup_old_backup() {
  cleanup_old_backup();
}

}  // namespace tavorin

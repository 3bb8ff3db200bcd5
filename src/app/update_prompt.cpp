// Offering an update found by the update service, and the clean-up after an earlier one.
#include <QApplication>
#include <chrono>
#include <thread>

#include "app/main_window.h"
#include "app/single_instance.h"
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
  log::info(update_available_log_line(*update));
  if (!self_update_supported()) {
    // This build cannot verify a download, so it never replaces itself: it only tells.
    state->post_status(update_available_status(*update));
    return;
  }
  state->ui->post([this, info = *update] { _prompt_update(info); });
}

void TavorinApp::_prompt_update(const UpdateInfo& update) {
  if (!dialogs.yes_no(std::string(UPDATE_PROMPT_TITLE), update_prompt_text(update))) return;
  set_status(std::string(UPDATE_DOWNLOADING_STATUS));
  // The new executable starts before this process ends: it must not hand its command line to us.
  SingleInstance::refuse_second_starts(true);
  std::thread([this, state = shared, url = update.url] {
    if (do_self_update(url)) {
      state->running = false;
      state->ui->post([this] { destroy_main_window(); });
      return;
    }
    state->post_status(std::string(UPDATE_FAILED_STATUS));
    state->ui->post([this] {
      SingleInstance::refuse_second_starts(false);
      dialogs.error(std::string(UPDATE_FAILED_TITLE), std::string(UPDATE_FAILED_TEXT));
    });
  }).detach();
}

void TavorinApp::_cleanup_old_backup() {
  cleanup_old_backup();
}

}  // namespace tavorin

// Offering an update found by the update service, and handing over to the new executable.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "appcore/app.h"
#include "appcore/app_process.h"
#include "appcore/instance_message.h"
#include "appcore/texts.h"
#include "core/log.h"
#include "core/pause.h"
#include "update/update.h"

namespace tavorin::appcore {
namespace {

// How long the replaced version may take to end once the new one runs; well within the new
// one's UPDATE_HANDOVER_PATIENCE.
constexpr std::chrono::seconds REPLACED_VERSION_PATIENCE{20};
static_assert(REPLACED_VERSION_PATIENCE < UPDATE_HANDOVER_PATIENCE);

}  // namespace

void App::check_update_in_background(const std::shared_ptr<AppShared>& state, App* app) {
  // Cut short when the app ends before it: no check then.
  if (!core::pause_for(update::UPDATE_CHECK_DELAY)) return;
  if (state->deployment.update_base_url.empty()) return;
  std::optional<update::UpdateInfo> update;
  try {
    update = update::check_for_update(state->deployment.update_base_url);
  } catch (const std::exception&) {
    return;  // the check logs its own failures
  }
  if (!update) return;
  core::log::info(text::log_update_available(update->version));
  if (!update::self_update_supported()) {
    // This build never replaces itself (Linux: the package manager does): it only tells.
    state->post_status(text::update_available(update->version));
    return;
  }
  if (std::optional<std::string> why = update::why_updates_cannot_be_verified(state->deployment)) {
    // Asking would only lead to a refusal: say so once in place of the question.
    core::log::warning(text::log_update_unverifiable(update->version, *why));
    state->post_status(text::update_unverifiable(update->version));
    return;
  }
  // The offer names the app only on the UI thread, while the window lives.
  state->front->post([app, info = *update] { app->offer_update(info); });
}

void App::offer_update(const update::UpdateInfo& update) {
  FrontEnd& front = *shared_->front;
  if (!front.yes_no(text::UPDATE_PROMPT_TITLE,
                    text::update_prompt(update.version, update.changelog)))
    return;
  front.set_status(text::UPDATE_DOWNLOADING);
  // The new executable starts before this process ends: it must not hand its command line to us.
  refuse_second_starts(true);
  background_.start([this, state = shared_, update](std::stop_token) {
    const update::UpdateOutcome outcome = update::do_self_update(update, state->deployment);
    if (outcome.done()) {
      state->running = false;
      state->front->post([this] { quit(); });
      // The new version waits for this process to end before it starts: a quit that hangs (a
      // window or a request that does not let go) must not hold it back for long.
      std::this_thread::sleep_for(REPLACED_VERSION_PATIENCE);
      core::log::warning("The replaced version did not end when asked: it ends now");
      std::_Exit(0);
    }
    state->post_status(text::UPDATE_FAILED_STATUS);
    state->front->post([state, failure = outcome.failure] {
      refuse_second_starts(false);
      state->front->error(text::UPDATE_FAILED_TITLE, text::update_failed(failure));
    });
  });
}

}  // namespace tavorin::appcore

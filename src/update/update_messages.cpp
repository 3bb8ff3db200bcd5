// The texts of an available update, as the log and the user interface show them.
#include "core/constants.h"
#include "update/update.h"

namespace tavorin {

std::string update_available_log_line(const UpdateInfo& update) {
  return "Update available: " + update.version;
}

std::string update_available_status(const UpdateInfo& update) {
  return "Nuova versione disponibile: v" + update.version;
}

std::string update_prompt_text(const UpdateInfo& update) {
  std::string text = "Nuova versione disponibile: v" + update.version + "\n\nVersione attuale: v" +
                     std::string(VERSION);
  if (!update.changelog.empty()) text += "\n\nNovita:\n" + update.changelog;
  text += "\n\nAggiornare ora?";
  return text;
}

}  // namespace tavorin

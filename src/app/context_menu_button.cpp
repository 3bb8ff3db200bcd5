// The main window's button that installs or removes the file manager's context-menu entry.
#include <QPushButton>

#include "app/tavorin_app.h"
#include "shell/context_menu_button.h"

namespace tavorin {

void TavorinApp::toggle_context_menu() {
  const ContextMenuToggle outcome = toggle_context_menu_entries();
  if (outcome.button_text) ctx_btn->setText(QString::fromStdString(*outcome.button_text));
  if (outcome.box == ContextMenuToggle::Box::information) {
    dialogs.info(outcome.title, outcome.text);
  } else {
    dialogs.error(outcome.title, outcome.text);
  }
}

}  // namespace tavorin

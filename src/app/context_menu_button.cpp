// The main window's button that installs or removes the file manager's context-menu entry.
#include <QPushButton>

#include "app/shell_bridge.h"
#include "app/tavorin_app.h"

namespace tavorin {

void TavorinApp::toggle_context_menu() {
  // The installed state is read afresh at every press, not from the button's text.
  if (shell::is_context_menu_installed()) {
    if (shell::remove_context_menu()) {
      ctx_btn->setText(QStringLiteral("Installa menu tasto destro"));
      dialogs.info("Rimosso", "Menu tasto destro rimosso.");
    } else {
      dialogs.error("Errore", "Impossibile rimuovere il menu.");
    }
    return;
  }
  if (shell::install_context_menu()) {
    ctx_btn->setText(QStringLiteral("Rimuovi menu tasto destro"));
    dialogs.info("Installato",
                 "Menu tasto destro installato!\n\nOra puoi cliccare col tasto destro su una "
                 "cartella\ne scegliere 'Sincronizza con Tavorin'.");
  } else {
    dialogs.error("Errore", "Impossibile installare il menu.");
  }
}

}  // namespace tavorin

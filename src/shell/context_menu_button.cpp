// The context-menu button's logic: the installed state is read at every press, never from the
// button's text.
#include "shell/context_menu_button.h"

#include "shell/integration.h"

namespace tavorin::shell {

std::string context_menu_button_text() {
  return is_context_menu_installed() ? CONTEXT_MENU_REMOVE_TEXT : CONTEXT_MENU_INSTALL_TEXT;
}

ContextMenuToggle toggle_context_menu_entries() {
  using Box = ContextMenuToggle::Box;
  if (is_context_menu_installed()) {
    if (remove_context_menu())
      return {Box::information, "Rimosso", "Menu tasto destro rimosso.", CONTEXT_MENU_INSTALL_TEXT};
    return {Box::error, "Errore", "Impossibile rimuovere il menu.", std::nullopt};
  }
  if (install_context_menu())
    return {Box::information, "Installato",
            "Menu tasto destro installato!\n\nOra puoi cliccare col tasto destro su una "
            "cartella\ne scegliere 'Sincronizza con Tavorin'.",
            CONTEXT_MENU_REMOVE_TEXT};
  return {Box::error, "Errore", "Impossibile installare il menu.", std::nullopt};
}

}  // namespace tavorin::shell

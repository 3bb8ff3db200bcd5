// What the main window's context-menu button does, without the window: the caller shows the
// box and sets the text it is given.
#pragma once

#include <optional>
#include <string>

namespace tavorin::shell {

// The button's text for the present state of the context menu.
inline constexpr const char* CONTEXT_MENU_INSTALL_TEXT = "Installa menu tasto destro";
inline constexpr const char* CONTEXT_MENU_REMOVE_TEXT = "Rimuovi menu tasto destro";
std::string context_menu_button_text();

struct ContextMenuToggle {
  enum class Box { information, error };
  Box box;
  std::string title;
  std::string text;
  // The button's new text; no value when it stays as it is (the operation failed).
  std::optional<std::string> button_text;
};

// One press of the button: reads the installed state afresh, removes or installs the entries,
// and says which box to show and what the button reads next.
ContextMenuToggle toggle_context_menu_entries();

}  // namespace tavorin::shell

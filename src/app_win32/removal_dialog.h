// The modal removal dialog: "Rimuovere '{name}'?", with "Solo dalla lista" (for a project of
// this PC only), "Elimina anche dal server" and "Annulla".
#pragma once

#include <windows.h>

#include <string>

#include "appcore/front_end.h"

namespace tavorin::app_win32 {

inline constexpr const wchar_t* REMOVAL_DIALOG_CLASS = L"TavorinRemovalDialog";

// Runs the dialog over `owner` until the user answers; closing it counts as cancel.
appcore::RemovalChoice ask_removal(HWND owner, const std::string& name, bool local);

}  // namespace tavorin::app_win32

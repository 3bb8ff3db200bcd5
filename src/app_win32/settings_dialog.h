// The modal settings window "Impostazioni": the server address, the access key (masked), this
// PC's name and the sync interval, with "Prova connessione", "Salva" and "Annulla". The checks,
// the test and the save are the core's (appcore/settings_form.h); this is the window only.
#pragma once

#include <windows.h>

#include "appcore/settings_form.h"

namespace tavorin::app_win32 {

inline constexpr const wchar_t* SETTINGS_DIALOG_CLASS = L"TavorinSettingsDialog";

// Runs the window over `owner` until it is saved or closed. A refused value leaves it open with
// the form's message; a connection test answers into it while it is open.
void show_settings(HWND owner, const appcore::SettingsForm& form);

}  // namespace tavorin::app_win32

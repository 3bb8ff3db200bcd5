// The modal options window of a project: a check box per option, each with the line that says
// what it does, "Salva" and "Annulla".
#pragma once

#include <windows.h>

#include <optional>

#include "appcore/front_end.h"

namespace tavorin::app_win32 {

inline constexpr const wchar_t* OPTIONS_DIALOG_CLASS = L"TavorinOptionsDialog";

// Runs the window over `owner` until the user answers: the switches as they are on "Salva", no
// value on "Annulla" or when it is closed.
std::optional<appcore::OptionsChoice> ask_options(HWND owner, const appcore::OptionsForm& form);

}  // namespace tavorin::app_win32

// The control ids of the program's windows: the window code places controls under them, and a
// test finds them with GetDlgItem.
#pragma once

namespace tavorin::app_win32::id {

// The main window.
inline constexpr int TITLE = 100;
inline constexpr int PC_LABEL = 101;
inline constexpr int SECTION = 102;
inline constexpr int SEARCH = 103;
inline constexpr int LIST = 104;
inline constexpr int ADD = 110;
inline constexpr int SYNC = 111;
inline constexpr int IMPORT = 112;
inline constexpr int REMOVE = 113;
inline constexpr int REFRESH = 114;
inline constexpr int BROWSE = 115;
inline constexpr int CONTEXT_MENU = 116;
inline constexpr int STATUS = 120;
inline constexpr int SUMMARY = 121;
inline constexpr int PROGRESS = 122;       // the running sync job's bar, hidden when idle
inline constexpr int PROGRESS_TEXT = 123;  // its files and bytes, beside it
inline constexpr int SETTINGS = 117;
inline constexpr int RULES = 118;

// The removal dialog.
inline constexpr int REMOVAL_QUESTION = 200;
inline constexpr int REMOVAL_NOTE = 201;
inline constexpr int REMOVAL_LIST_ONLY = 202;
inline constexpr int REMOVAL_ALSO_SERVER = 203;
inline constexpr int REMOVAL_CANCEL = 204;

// The server browser.
inline constexpr int BROWSER_HEADING = 300;
inline constexpr int BROWSER_NOTE = 301;
inline constexpr int BROWSER_LIST = 302;
inline constexpr int BROWSER_STATUS = 303;

// The tray icon's menu.
inline constexpr int TRAY_OPEN = 400;
inline constexpr int TRAY_SYNC = 401;
inline constexpr int TRAY_QUIT = 402;
inline constexpr int TRAY_SETTINGS = 403;

// The settings window: a label and an edit per setting, the message, the buttons.
inline constexpr int SETTINGS_SERVER_LABEL = 500;
inline constexpr int SETTINGS_SERVER = 501;
inline constexpr int SETTINGS_KEY_LABEL = 502;
inline constexpr int SETTINGS_KEY = 503;
inline constexpr int SETTINGS_PC_NAME_LABEL = 504;
inline constexpr int SETTINGS_PC_NAME = 505;
inline constexpr int SETTINGS_INTERVAL_LABEL = 506;
inline constexpr int SETTINGS_INTERVAL = 507;
inline constexpr int SETTINGS_MESSAGE = 508;
inline constexpr int SETTINGS_TEST = 509;
inline constexpr int SETTINGS_SAVE = 510;
inline constexpr int SETTINGS_CANCEL = 511;

}  // namespace tavorin::app_win32::id

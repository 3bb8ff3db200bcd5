# Sources of the options, removal and settings dialogs and the tray (added to tavorin_app).
target_sources(tavorin_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/options_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/removal_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
)
# TrayIcon, OptionsDialog, RemovalDialog, SettingsDialog and HistoryDialog carry Q_OBJECT (found again with findChildren / qobject_cast).
set_target_properties(tavorin_app PROPERTIES AUTOMOC ON)

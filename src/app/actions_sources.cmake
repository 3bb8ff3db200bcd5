# Sources of the project actions, the auto-sync loop and the tray (added to tavorin_app).
target_sources(tavorin_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
)

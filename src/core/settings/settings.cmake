# Settings: the preference files view.json and ui.json, settings sync notes,
# the settings texts, file relocation helpers and the pending folder move.
# Included from src/core/CMakeLists.txt; adds to the core library and its tests.

target_sources(tolvar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/view_prefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_prefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relocate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_move.cpp
)

target_sources(core_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/view_prefs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relocate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pending_move_test.cpp
)

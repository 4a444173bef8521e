# The Library screen: its shelf, panels, commands and events.
target_sources(tolvar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/shelf_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/album_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_commands.cpp
)
target_sources(ui_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/shelf_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_area_test.cpp
)

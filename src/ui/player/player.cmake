# The player screen: its views, state, status thread and commands.
target_sources(tolvar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/player_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_commands.cpp
)
target_sources(ui_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/player_views_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_area_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_status_test.cpp
)

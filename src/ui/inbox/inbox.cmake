# The first Inbox screen: its view, commands, events and "inbox" thread.
target_sources(tolvar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/inbox_commands.cpp
)
target_sources(ui_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/inbox_area_test.cpp
)

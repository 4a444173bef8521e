# The first Inbox screen: its view, commands, events and "inbox" thread.
target_sources(tolvar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/inbox_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_text.cpp
)
target_sources(ui_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/inbox_area_test.cpp
)

# The Inbox page in the real window, under a virtual X server of its own.
find_program(TOLVAR_XVFB_RUN xvfb-run)
if(TOLVAR_XVFB_RUN)
  add_executable(ui_inbox_window_test ${CMAKE_CURRENT_LIST_DIR}/inbox_window_test.cpp)
  target_link_libraries(ui_inbox_window_test PRIVATE tolvar_ui GTest::gtest GTest::gtest_main)
  add_test(NAME ui_inbox_window
           COMMAND sh -c "exec \"$0\" -a -n $(( $$ % 4000 + 16100 )) -s '-screen 0 1920x1200x24' \"$1\""
                   ${TOLVAR_XVFB_RUN} $<TARGET_FILE:ui_inbox_window_test>)
  set_tests_properties(ui_inbox_window PROPERTIES
    ENVIRONMENT "NO_AT_BRIDGE=1;TOLVAR_NO_LOOKUPS=1"
    TIMEOUT 180)
endif()

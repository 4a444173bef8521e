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

# The Library page in the real window, under a virtual X server of its own.
find_program(TOLVAR_XVFB_RUN xvfb-run)
if(TOLVAR_XVFB_RUN)
  add_executable(ui_library_window_test ${CMAKE_CURRENT_LIST_DIR}/library_window_test.cpp)
  target_link_libraries(ui_library_window_test PRIVATE tolvar_ui GTest::gtest GTest::gtest_main)
  add_test(NAME ui_library_window
           COMMAND sh -c "exec \"$0\" -a -n $(( $$ % 4000 + 16100 )) -s '-screen 0 1920x1200x24' \"$1\""
                   ${TOLVAR_XVFB_RUN} $<TARGET_FILE:ui_library_window_test>)
  set_tests_properties(ui_library_window PROPERTIES
    ENVIRONMENT "NO_AT_BRIDGE=1;TOLVAR_NO_LOOKUPS=1"
    TIMEOUT 120)
endif()

# The tag editor's back end: the tag form, its helpers and the album fix.
# Included from src/engine/CMakeLists.txt; adds to the engine library and its tests.

target_sources(tolvar_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/album_fix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/editor_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_people.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_picks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_save.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/undo_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_label.cpp
)

target_sources(engine_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/album_fix_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/editor_helpers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_save_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/undo_edit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remove_question_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_label_test.cpp
)

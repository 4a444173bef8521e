# The progress reporters the store worker hands to the metadata pipeline.
# Included from src/engine/CMakeLists.txt; adds to the engine library and its tests.

target_sources(tolvar_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/progress_reporters.cpp)
target_sources(engine_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/progress_reporters_test.cpp)

# The store worker's galaxy work: the start-up chart, placing new songs and
# the galaxy event with its extras.
# Included from src/engine/CMakeLists.txt; adds to the engine library and its tests.

target_sources(tolvar_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/galaxy_work.cpp)
target_sources(engine_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/galaxy_work_test.cpp)

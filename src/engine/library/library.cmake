# The library back end: album covers with hidden fronts, cover palettes.
# Included from src/engine/CMakeLists.txt; adds to the engine library and its tests.

target_sources(tolvar_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/oklab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/covers.cpp
)

target_sources(engine_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/palette_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/covers_test.cpp
)

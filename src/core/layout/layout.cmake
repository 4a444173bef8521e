# Galaxy layout and the names of its stars.
# Included from src/core/CMakeLists.txt; adds to the core library and its tests.

target_sources(tolvar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/star_names.cpp
)

target_sources(core_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/star_names_test.cpp
)

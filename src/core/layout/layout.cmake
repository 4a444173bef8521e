# Galaxy layout: neighbour graphs, principal axes, the force layout, space
# layouts, incremental placement, the names and weights of its stars, and the
# saved chart: its inputs, view, key, edge file, start and placements.
# Included from src/core/CMakeLists.txt; adds to the core library and its tests.

set(TOLVAR_LAYOUT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/worker_team.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dot_kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/knn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/params.cpp
  ${CMAKE_CURRENT_LIST_DIR}/force.cpp
  ${CMAKE_CURRENT_LIST_DIR}/axes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/space_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/incremental.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/star_weights.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edge_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_place.cpp
)
target_sources(tolvar_core PRIVATE ${TOLVAR_LAYOUT_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/star_names.cpp)
# The layout's sums must come out bit for bit the same on every CPU: g++
# would otherwise fuse a·b + c inside the AVX2/AVX-512 functions on its own.
set_source_files_properties(${TOLVAR_LAYOUT_SOURCES} PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")

target_sources(core_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/worker_team_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/knn_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/params_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/force_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/axes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/space_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/incremental_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/star_names_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_parts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/galaxy_chart_test.cpp
)

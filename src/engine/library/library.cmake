# The library back end: the album shelf, its order and filter, the data of the
# album and song panels, album covers with hidden fronts, cover palettes and
# album loudness gains.
# Included from src/engine/CMakeLists.txt; adds to the engine library and its tests.

enable_language(ASM)
set(TOLVAR_GENRE_LIST ${CMAKE_CURRENT_LIST_DIR}/genres.json)
configure_file(${CMAKE_CURRENT_LIST_DIR}/genre_list.S.in ${CMAKE_CURRENT_BINARY_DIR}/library/genre_list.S @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/library/genre_list.S PROPERTIES OBJECT_DEPENDS ${TOLVAR_GENRE_LIST})

target_sources(tolvar_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/shelf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genres.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/library/genre_list.S
  ${CMAKE_CURRENT_LIST_DIR}/shelf_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/details.cpp
  ${CMAKE_CURRENT_LIST_DIR}/album_gains.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oklab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/covers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/removal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parallel_lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_services.cpp
)

target_sources(engine_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/shelf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/genres_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shelf_view_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/details_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/palette_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/removal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parallel_lookups_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/covers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_services_test.cpp
)

# The album finder's lookups are tested against fake servers on 127.0.0.1.
pkg_check_modules(ENGINE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(engine_test PRIVATE PkgConfig::ENGINE_HTTPLIB)

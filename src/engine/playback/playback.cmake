# Playback: the equaliser, the signal tap, loudness normalisation, the
# player's sample source and the play queue.
target_sources(tolvar_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/eq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/normalise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../listening/playing_note.cpp
)
target_sources(engine_test PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/eq_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/normalise_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_source_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/player_alsa_test.cpp
)

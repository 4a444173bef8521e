target_sources(tolvar_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/album_gains.cpp
)

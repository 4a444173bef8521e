#pragma once
// A play that finished, was skipped or was stopped, as the player hands it
// to the store threads to record.

#include <cstdint>

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

enum class PlaySource : std::uint8_t { galaxy = 0, album = 1, queue = 2, autoplay = 3, other = 4 };
enum class PlayEnd : std::uint8_t { finished = 0, skipped = 1, stopped = 2 };

struct PlayRecord {
  PlaySource source = PlaySource::other;
  PlayEnd end = PlayEnd::finished;
  float seconds = 0;
  std::int64_t track_id = 0;
  // When the play started, in Unix seconds.
  std::int64_t played_at = 0;
};

// Records a finished play with the calling store thread's connection and
// reports its own failures in the log. Not there yet: the play is only noted
// in the log.
void record_play(core::store::Store& store, const PlayRecord& play);

}  // namespace tolvar::engine

#pragma once
// A play that finished, was skipped or was stopped, as the player hands it
// to the store threads to record.

#include <cstdint>
#include <memory>
#include <string_view>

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

std::string_view play_source_text(PlaySource source);
std::string_view play_end_text(PlayEnd end);

// Keeps the listening history while the user has one.
class ListeningRecorder {
 public:
  virtual ~ListeningRecorder() = default;
  // Logs its own failures.
  virtual void record(core::store::Store& store, std::int64_t track_id, std::int64_t played_at, std::string_view end,
                      std::string_view source, double seconds) = 0;
};

// Installs the recorder, or with none removes it; empty until the history runs.
void set_listening_recorder(std::shared_ptr<ListeningRecorder> recorder);

// Hands the play to the installed recorder, outside the slot's lock.
void note_listen(core::store::Store& store, std::int64_t track_id, std::int64_t played_at, std::string_view end,
                 std::string_view source, double seconds);

// Records a finished play with the calling store thread's connection: the
// plays row, the listening history and, unless a running plugin keeps play
// counts itself, the counted play that feeds the shared counts. Each step
// runs whatever the one before it did; failures go to the log.
void record_play(core::store::Store& store, const PlayRecord& play);

// Starts thread "plays-sender" unless one runs or is starting.
void start_plays_sender();
bool plays_sender_running();

namespace detail {
// How many senders were started since the program began (tests).
std::uint64_t plays_senders_started();
}  // namespace detail

}  // namespace tolvar::engine

#pragma once
// The player screen's state in the shared UI state: the playback engine
// (started on first use), the play queue, what is loaded now and the song
// list its rows refer to, the output chooser, the repeat mode and the
// status thread's wake-up. Every group has its own lock, each held for one
// short step; the order, outermost first: the area lock, then the queue's,
// the repeat lock and the player slot's; the chooser lock, then the player
// slot's. The galaxy's lock is only taken once the area lock is released,
// and no lock is held while an event is pushed.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "engine/jobs.h"
#include "engine/playback/output.h"
#include "engine/playback/player.h"
#include "engine/playback/queue.h"
#include "ui/player/player_views.h"
#include "ui/player/song_list.h"
#include "ui/shell/area_event.h"

namespace tolvar::engine::playback {
class Normaliser;
class EqSettings;
}  // namespace tolvar::engine::playback

namespace tolvar::ui {

// Where a play request came from; the engine keeps it with the listen.
enum class PlayOrigin : std::uint8_t { OneSong = 0, ListStart = 1, Queue = 2, Autoplay = 3, Picked = 4 };

struct NowPlaying {
  enum class Entry { None, Row, Gone };
  Entry entry = Entry::None;
  std::uint64_t row = 0;
  std::optional<std::int64_t> track_id;
  std::string title;
  std::string artist;
  // Every row this entry has had, the newest 16.
  std::vector<std::uint64_t> rows;
  bool missing = false;
  bool autoplay = false;
  std::optional<NowRecord> last_now;
  std::optional<std::string> last_error;
  SharedSongList song_list;
  bool fail_missing = false;
  std::uint8_t fail_count = 0;
};

inline constexpr std::size_t kEntryRowsKept = 16;

struct OutputChooser {
  std::optional<engine::playback::OutputLabel> shown_output;
  // The devices and the default device's name from the last listing.
  engine::playback::OutputDeviceList listed;
  bool listing = false;
};

struct AutoplayInputs {
  SharedSongList list;
  std::vector<std::uint8_t> playable;
  bool by_words = false;
};

// The error text of an answer that refers to a list the page no longer shows.
inline constexpr const char* kStale = "stale";

class PlayerArea {
 public:
  // Starts the engine with its event sender; the default is the real
  // playback thread on the sound system with the stored volume. Tests give
  // one on a fake output.
  using EngineStarter = std::function<std::shared_ptr<engine::playback::PlayerControl>(
      std::shared_ptr<engine::playback::Normaliser>, std::shared_ptr<engine::playback::EqSettings>,
      std::shared_ptr<engine::EventChannel>)>;

  PlayerArea();
  PlayerArea(const PlayerArea&) = delete;
  PlayerArea& operator=(const PlayerArea&) = delete;

  void set_engine_starter(EngineStarter starter);
  // Where finished listens go; the store worker's queue by default.
  void set_job_sender(std::function<void(engine::Job)> sender);

  // The engine, started on first use; two callers never start two.
  std::shared_ptr<engine::playback::PlayerControl> player(Areas& app);
  // The engine when it runs; never starts it.
  std::shared_ptr<engine::playback::PlayerControl> started() const;

  // With the area lock held: loads the row and asks the engine to play it;
  // answers the page's event when the row has no file.
  std::optional<UiEvent> play_entry(NowPlaying& now, const SharedSongList& list,
                                    engine::playback::PlayerControl& engine, std::uint64_t row, bool autoplay,
                                    PlayOrigin origin);
  std::optional<AutoplayInputs> autoplay_context(Areas& app);
  std::optional<UiEvent> play_next_pick(NowPlaying& now, engine::playback::PlayerControl& engine,
                                        const AutoplayInputs& context);

  void next(Areas& app);
  void prev(Areas& app);
  base::Result<SharedSongList> check_timeline_gen(Areas& app, std::uint64_t gen);
  std::size_t queue_tracks(const std::vector<std::int64_t>& track_ids, bool at_front);
  bool refresh_rows(const std::vector<std::int64_t>& track_ids);
  void set_song_list(SharedSongList list, const SharedSongList& previous);
  void clear_queue();

  // ---- status and engine reports

  std::optional<NowRecord> now_record(Areas& app, bool playing);
  // One status pass's events for this engine status, in order.
  std::vector<UiEvent> emit_player_status(Areas& app, const engine::playback::PlayerStatus& status);
  std::optional<UiEvent> output_event(const engine::playback::PlayerStatus& status);
  OutputView output_view();
  void on_song_end(Areas& app, std::uint64_t entry);
  void collect_plays();
  void record_plays(const std::vector<engine::playback::PlayRecord>& records);
  UiEvent set_norm_note(std::string note);
  void stop_at_exit();
  // The start of the background work: loudness normalisation, the repeat
  // mode and the equaliser from view.json.
  void start_background(const std::optional<std::filesystem::path>& library_db);

  // ---- commands

  void toggle(Areas& app);
  void seek(float fraction);
  float set_volume(float volume);
  base::Result<void> play_timeline_row(Areas& app, std::uint64_t gen, std::uint8_t kind, std::int32_t k,
                                       std::uint64_t row);
  base::Result<void> remove_queued(Areas& app, std::uint64_t gen, std::uint64_t k, std::uint64_t row);
  base::Result<std::int32_t> rate_playing(Areas& app, std::int64_t track_id, std::int32_t half);
  PageView page_view(Areas& app);
  TimelineView timeline_view(Areas& app);
  ColoursView colours_view(Areas& app);
  EqView eq_view();
  void set_norm_mode(std::int32_t mode);
  OutputView open_outputs(std::shared_ptr<Areas> app);
  base::Result<OutputView> pick_output(const std::string& id);
  // Where device listings come from; the sound system by default.
  void set_output_lister(std::function<engine::playback::OutputDeviceList()> lister);
  engine::playback::EqSettings& eq() { return *eq_; }

  void wake_status();
  void mark_queue_changed() { queue_changed_.store(true); }
  // Swaps the flag out (the status thread's side).
  bool take_queue_changed() { return queue_changed_.exchange(false); }
  bool take_force_status() { return force_status_.exchange(false); }
  void force_status() { force_status_.store(true); }

  std::uint8_t repeat() const;
  void set_repeat(std::uint8_t mode);

  // A copy of the now-playing state, for views and tests.
  NowPlaying now_copy() const;
  engine::playback::QueueSnapshot queue_snapshot() const { return queue_.snapshot(); }

 private:
  friend base::Result<void> play_tracks(PlayerArea& area, Areas& app, const SharedSongList& list,
                                        const std::vector<std::uint64_t>& rows);

  const std::shared_ptr<engine::playback::Normaliser> normaliser_;
  const std::shared_ptr<engine::playback::EqSettings> eq_;
  EngineStarter starter_;
  std::function<void(engine::Job)> send_job_;
  std::function<engine::playback::OutputDeviceList()> list_outputs_;

  static std::uint8_t stored_norm_last();
  static std::int32_t track_rating(Areas& app, std::int64_t track_id);

  engine::playback::PlayQueue queue_;

  mutable std::mutex slot_lock_;
  std::shared_ptr<engine::playback::PlayerControl> slot_;

  mutable std::mutex area_lock_;
  NowPlaying now_;

 public:
  std::mutex chooser_lock;
  OutputChooser chooser;

  std::mutex note_lock;
  std::string norm_note;

  std::mutex wake_lock;
  std::condition_variable wake_signal;
  bool wake = false;

 private:
  mutable std::mutex repeat_lock_;
  std::uint8_t repeat_ = 0;

  std::atomic<bool> queue_changed_{false};
  std::atomic<bool> force_status_{false};
};

// The status thread's rhythm: after a wake 20 passes, 100 ms apart while
// more than two remain, then 250 ms; while the engine plays, a pass every
// 250 ms; idle otherwise.
struct StatusLoopState {
  std::uint32_t passes = 0;
};
// Waits for a wake while idle; the pause after a pass. Tests drive passes
// themselves.
struct StatusWaits {
  std::function<void(PlayerArea&, StatusLoopState&)> wait_for_wake;
  std::function<void(std::chrono::milliseconds)> pause;
};
StatusWaits real_status_waits();
// One pass (without its waits); answers the pause before the next one.
std::chrono::milliseconds player_status_pass(PlayerArea& area, Areas& app, StatusLoopState& state);
// Never returns.
void player_status_loop(std::shared_ptr<Areas> app, StatusWaits waits);
// The player area's start: the repeat mode and the equaliser from
// view.json, then the thread "player-status". Once, before the window runs.
void player_status_start(std::shared_ptr<Areas> app);

// Plays `rows` of the caller's list from another screen: the first now, the
// rest queued. "stale" when the area holds another list.
base::Result<void> play_tracks(PlayerArea& area, Areas& app, const SharedSongList& list,
                               const std::vector<std::uint64_t>& rows);

// Takes the call when its name is one of the screen's commands.
bool dispatch_player(Call call);

std::vector<UiEvent> player_events(const AreaEvent& event, const HandlerContext& context);

}  // namespace tolvar::ui

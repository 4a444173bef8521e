#include "ui/player/player_area.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/log.h"
#include "engine/job_queue.h"
#include "engine/library/library_services.h"
#include "core/settings/view_prefs.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "ui/shell/areas.h"
#include "ui/shell/call.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

namespace pb = engine::playback;

namespace {

std::shared_ptr<pb::PlayerControl> start_real_engine(std::shared_ptr<pb::Normaliser> normaliser,
                                                     std::shared_ptr<pb::EqSettings> eq,
                                                     std::shared_ptr<engine::EventChannel> events) {
  auto player = pb::Player::start(std::move(normaliser), std::move(eq), std::move(events));
  player->restore_volume();
  return player;
}

// Rows of the given track ids in the list's id column, in the given order;
// ids the list doesn't hold are left out.
std::vector<std::uint64_t> rows_of(const SongList& list, const std::vector<std::int64_t>& track_ids) {
  std::unordered_map<std::int64_t, std::uint64_t> by_id;
  by_id.reserve(list.ids.size());
  for (std::uint64_t row = 0; row < list.ids.size(); ++row) by_id.emplace(list.ids[row], row);
  std::vector<std::uint64_t> rows;
  for (const auto id : track_ids) {
    if (auto it = by_id.find(id); it != by_id.end()) rows.push_back(it->second);
  }
  return rows;
}

}  // namespace

PlayerArea::PlayerArea()
    : normaliser_(std::make_shared<pb::Normaliser>()),
      eq_(std::make_shared<pb::EqSettings>()),
      starter_(start_real_engine),
      send_job_([](engine::Job job) { engine::send_job(std::move(job)); }),
      list_outputs_(engine::library::player_hooks().output_devices) {}

void PlayerArea::set_job_sender(std::function<void(engine::Job)> sender) { send_job_ = std::move(sender); }

void PlayerArea::start_background(const std::optional<std::filesystem::path>& library_db) {
  pb::normaliser_start(normaliser_, library_db);
  set_repeat(pb::repeat_pref());
  eq_->load(core::settings::view_pref("eq").value_or(nlohmann::json()));
}

void PlayerArea::set_engine_starter(EngineStarter starter) {
  std::lock_guard hold(slot_lock_);
  starter_ = std::move(starter);
}

std::shared_ptr<pb::PlayerControl> PlayerArea::player(Areas& app) {
  std::lock_guard hold(slot_lock_);
  if (!slot_) slot_ = starter_(normaliser_, eq_, app.core.event_sender);
  return slot_;
}

std::shared_ptr<pb::PlayerControl> PlayerArea::started() const {
  std::lock_guard hold(slot_lock_);
  return slot_;
}

std::optional<UiEvent> PlayerArea::play_entry(NowPlaying& now, const SharedSongList& list, pb::PlayerControl& engine,
                                              std::uint64_t row, bool autoplay, PlayOrigin origin) {
  if (!list || row >= list->titles.size() || row >= list->display_paths.size()) return std::nullopt;
  const SongList& songs = *list;
  const std::string& display = songs.display_paths[row];
  std::string artist;
  if (songs.artists && row < songs.artists->size()) {
    artist = (*songs.artists)[row];
  } else {
    artist = display.substr(0, display.find('/'));
  }
  std::optional<std::string> file;
  bool missing = true;
  if (row < songs.slots.size() && songs.slots[row] && !songs.slots[row]->empty()) {
    file = *songs.slots[row];
    missing = false;
  } else if (songs.fallback_paths && row < songs.fallback_paths->size()) {
    file = (*songs.fallback_paths)[row];
  }
  const std::string note = queue_.note_played(row, display);
  mark_queue_changed();

  now.entry = NowPlaying::Entry::Row;
  now.row = row;
  now.track_id = row < songs.ids.size() ? std::optional(songs.ids[row]) : std::nullopt;
  now.title = songs.titles[row];
  now.artist = std::move(artist);
  now.rows = {row};
  now.missing = missing;
  now.autoplay = autoplay;
  now.last_error.reset();
  if (!autoplay) now.fail_count = 0;

  base::log_line(fmt::format("player: play {} \"{}\"", row, now.title));
  if (!file) return engine_error_event(fmt::format("Can't play: {}", note));
  engine.play_with_flag(row, *file, static_cast<std::uint8_t>(origin));
  return std::nullopt;
}

std::optional<AutoplayInputs> PlayerArea::autoplay_context(Areas& app) {
  SharedSongList list;
  {
    std::lock_guard hold(area_lock_);
    list = now_.song_list;
  }
  if (!list) return std::nullopt;
  AutoplayInputs inputs;
  inputs.playable = galaxy_playable_for(app.galaxy, list);
  inputs.list = std::move(list);
  // The galaxy's "place" view: 0 arranges by words, anything else by sound.
  const auto place = core::settings::view_pref_number("place");
  inputs.by_words = place && *place == 0;
  return inputs;
}

std::optional<UiEvent> PlayerArea::play_next_pick(NowPlaying& now, pb::PlayerControl& engine,
                                                  const AutoplayInputs& context) {
  if (!now.song_list) return std::nullopt;
  const SongList& songs = *now.song_list;
  pb::AutoplayContext ctx;
  ctx.slots = songs.slots;
  ctx.playable = context.playable;
  ctx.positions = context.by_words ? std::span<const pb::MapPosition>(songs.word_positions)
                                   : std::span<const pb::MapPosition>(songs.sound_positions);
  ctx.placed = songs.placed;
  ctx.total = songs.total;
  ctx.current = now.entry == NowPlaying::Entry::Row ? static_cast<std::int32_t>(now.row) : -1;
  ctx.repeat = repeat();
  const auto pick = queue_.next_pick(ctx);
  if (!pick.found) return std::nullopt;
  const auto list = now.song_list;
  return play_entry(now, list, engine, pick.index, !pick.from_queue,
                    pick.from_queue ? PlayOrigin::Queue : PlayOrigin::Autoplay);
}

void PlayerArea::next(Areas& app) {
  const auto context = autoplay_context(app);
  if (!context) return;
  const auto engine = player(app);
  std::optional<UiEvent> event;
  {
    std::lock_guard hold(area_lock_);
    now_.fail_count = 0;
    event = play_next_pick(now_, *engine, *context);
  }
  if (event) ui_outbox_push(app, std::move(*event));
  wake_status();
}

void PlayerArea::prev(Areas& app) {
  const auto engine = started();
  if (!engine) return;
  const auto status = engine->status();
  const auto heard = static_cast<float>(static_cast<double>(status.position.count()) / 1e9);
  const auto back = queue_.back(heard);
  if (back.kind == pb::Back::Kind::Restart) {
    engine->seek(0.0f);
  } else if (back.kind == pb::Back::Kind::Previous) {
    std::optional<UiEvent> event;
    {
      std::lock_guard hold(area_lock_);
      if (now_.song_list) {
        const auto list = now_.song_list;
        event = play_entry(now_, list, *engine, back.index, false, PlayOrigin::Picked);
      }
    }
    if (event) ui_outbox_push(app, std::move(*event));
    wake_status();
  }
  wake_status();
}

base::Result<SharedSongList> PlayerArea::check_timeline_gen(Areas& app, std::uint64_t gen) {
  SharedSongList list;
  {
    std::lock_guard hold(area_lock_);
    list = now_.song_list;
  }
  if (!list) return std::unexpected(base::Error(kStale));
  std::lock_guard hold(app.galaxy.lock);
  if (app.galaxy.list != list || app.galaxy.gen != gen) return std::unexpected(base::Error(kStale));
  return list;
}

base::Result<void> play_tracks(PlayerArea& area, Areas& app, const SharedSongList& list,
                               const std::vector<std::uint64_t>& rows) {
  std::shared_ptr<pb::PlayerControl> engine;
  if (!rows.empty()) engine = area.player(app);
  std::optional<UiEvent> event;
  {
    std::lock_guard hold(area.area_lock_);
    if (!area.now_.song_list || area.now_.song_list != list) return std::unexpected(base::Error(kStale));
    if (rows.empty()) return {};
    area.queue_.play_from(std::span(rows).subspan(1));
    event = area.play_entry(area.now_, list, *engine, rows.front(), false,
                            rows.size() > 1 ? PlayOrigin::ListStart : PlayOrigin::OneSong);
  }
  if (event) ui_outbox_push(app, std::move(*event));
  area.wake_status();
  return {};
}

std::size_t PlayerArea::queue_tracks(const std::vector<std::int64_t>& track_ids, bool at_front) {
  std::vector<std::uint64_t> rows;
  {
    std::lock_guard hold(area_lock_);
    if (!now_.song_list) return 0;
    rows = rows_of(*now_.song_list, track_ids);
    const auto total = now_.song_list->ids.size();
    if (at_front) {
      for (auto it = rows.rbegin(); it != rows.rend(); ++it) queue_.add(*it, true, total);
    } else {
      for (const auto row : rows) queue_.add(row, false, total);
    }
  }
  if (!rows.empty()) {
    mark_queue_changed();
    wake_status();
  }
  return rows.size();
}

bool PlayerArea::refresh_rows(const std::vector<std::int64_t>& track_ids) {
  const auto engine = started();
  bool loaded_changed = false;
  {
    std::lock_guard hold(area_lock_);
    if (now_.song_list) {
      const auto changed = rows_of(*now_.song_list, track_ids);
      const auto snapshot = queue_.snapshot();
      auto is_changed = [&](std::uint64_t row) { return std::ranges::find(changed, row) != changed.end(); };
      if (std::ranges::any_of(snapshot.upcoming, is_changed)) {
        std::vector<std::uint64_t> kept;
        for (const auto row : snapshot.upcoming) {
          if (!is_changed(row)) kept.push_back(row);
        }
        queue_.play_from(kept);
      }
    }
    if (now_.entry != NowPlaying::Entry::None && now_.track_id &&
        std::ranges::find(track_ids, *now_.track_id) != track_ids.end()) {
      if (engine) engine->stop();
      now_.entry = NowPlaying::Entry::Gone;
      now_.rows.clear();
      now_.autoplay = false;
      loaded_changed = true;
    }
  }
  mark_queue_changed();
  wake_status();
  return loaded_changed;
}

void PlayerArea::set_song_list(SharedSongList list, const SharedSongList& previous) {
  const auto engine = started();
  {
    std::lock_guard hold(area_lock_);
    static const std::vector<pb::SongSlot> kNone;
    const auto& old_slots = previous ? previous->slots : kNone;
    const auto& new_slots = list ? list->slots : kNone;
    const bool was_row = now_.entry == NowPlaying::Entry::Row;
    const std::int32_t current = was_row ? static_cast<std::int32_t>(now_.row) : -1;
    const std::int32_t moved = queue_.remap(old_slots, new_slots, current);
    if (now_.entry != NowPlaying::Entry::None) {
      now_.entry = moved >= 0 ? NowPlaying::Entry::Row : NowPlaying::Entry::Gone;
      // A gone song keeps the negative number, so nothing reads it as a row.
      now_.row = static_cast<std::uint64_t>(static_cast<std::int64_t>(moved));
      if (was_row && moved >= 0) {
        now_.rows.push_back(static_cast<std::uint64_t>(moved));
        if (now_.rows.size() > kEntryRowsKept) {
          now_.rows.erase(now_.rows.begin(), now_.rows.end() - kEntryRowsKept);
        }
      }
    }
    now_.song_list = std::move(list);
    if (was_row && engine) {
      engine->set_entry(moved >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(moved)) : std::nullopt);
    }
  }
  mark_queue_changed();
  wake_status();
}

void PlayerArea::clear_queue() {
  queue_.clear();
  mark_queue_changed();
  wake_status();
}

void PlayerArea::wake_status() {
  {
    std::lock_guard hold(wake_lock);
    wake = true;
  }
  wake_signal.notify_all();
}

std::uint8_t PlayerArea::repeat() const {
  std::lock_guard hold(repeat_lock_);
  return repeat_;
}

void PlayerArea::set_repeat(std::uint8_t mode) {
  std::lock_guard hold(repeat_lock_);
  repeat_ = std::min<std::uint8_t>(mode, 2);
}

NowPlaying PlayerArea::now_copy() const {
  std::lock_guard hold(area_lock_);
  return now_;
}

}  // namespace tolvar::ui

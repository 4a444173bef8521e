// The player's side of what the engine does: the status thread's passes,
// the engine's reports (song ends, finished listens, loudness notes) and
// the stop at exit.

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_number.h"
#include "base/log.h"
#include "base/thread.h"
#include "core/settings/view_prefs.h"
#include "engine/job_queue.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "ui/player/player_area.h"
#include "ui/shell/areas.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

namespace pb = engine::playback;

namespace {

bool same_file(const std::string& a, const std::string& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

nlohmann::json status_payload(const pb::StatusTexts& texts) {
  nlohmann::json payload = nlohmann::json::object();
  payload["progress"] = base::json_f32(texts.fraction);
  payload["elapsed"] = texts.elapsed;
  payload["total"] = texts.length;
  return payload;
}

}  // namespace

std::optional<NowRecord> PlayerArea::now_record(Areas& app, bool playing) {
  NowRecord record;
  NowPlaying::Entry entry;
  std::uint64_t row = 0;
  SharedSongList list;
  {
    std::lock_guard hold(area_lock_);
    entry = now_.entry;
    if (entry == NowPlaying::Entry::None) return std::nullopt;
    row = now_.row;
    list = now_.song_list;
    record.id = now_.track_id;
    record.title = now_.title;
    record.artist = now_.artist;
    record.autoplay = now_.autoplay;
  }
  {
    std::lock_guard hold(app.galaxy.lock);
    record.galaxy_gen = app.galaxy.gen;
    if (entry == NowPlaying::Entry::Row && list && app.galaxy.list == list && row < list->placed) record.star = row;
  }
  {
    // The album the Library shelf shows the song in, and its cover.
    std::lock_guard hold(app.library.shelf->lock);
    const auto& shelf = app.library.shelf->state;
    record.gen = shelf.gen;
    if (entry == NowPlaying::Entry::Row) {
      if (const auto pos = album_of_track(shelf.albums, row)) {
        record.album = *pos;
        record.cover_key = album_cover_key(shelf, *pos);
      }
    }
  }
  if (entry == NowPlaying::Entry::Row && list && row < list->titles.size()) {
    std::optional<std::string> second;
    if (list->second_titles && row < list->second_titles->size()) second = (*list->second_titles)[row];
    record.title = two_part_label(app.core.title_style.load(), list->titles[row], second);
  }
  record.playing = playing;
  return record;
}

std::vector<UiEvent> PlayerArea::emit_player_status(Areas& app, const pb::PlayerStatus& status) {
  std::vector<UiEvent> events;
  const auto record = now_record(app, status.playing);
  std::optional<AutoplayInputs> context;
  if (status.error) context = autoplay_context(app);
  const auto texts = pb::status_texts(status);
  const auto engine = started();

  std::lock_guard hold(area_lock_);
  const bool is_row = now_.entry == NowPlaying::Entry::Row;
  const bool loaded = now_.entry != NowPlaying::Entry::None;
  const bool engine_on_row = status.entry && is_row && *status.entry == now_.row;
  const bool agree = engine_on_row || (!status.entry && !is_row) || (!status.entry && is_row && status.error);
  if (agree && record && (!now_.last_now || *now_.last_now != *record)) {
    events.push_back(UiEvent::named("player_now", now_value(record)));
    now_.last_now = record;
  }

  if (status.error && (!status.entry || engine_on_row) && loaded) {
    const std::string message = fmt::format("Can't play: {}", *status.error);
    if (now_.last_error != message) {
      base::log_line(fmt::format("player: {}", message));
      const bool names_missing = is_missing_file_error(message);
      std::optional<std::string> user;
      bool file_message = false;
      if (!status.entry) {
        user = "No speakers or headphones found. Plug some in and press Play.";
      } else if (now_.missing || names_missing) {
        user = fmt::format("Can't find \u201c{}\u201d \u2014 it was moved or deleted.", now_.title);
        file_message = true;
      } else {
        user = fmt::format("Can't play \u201c{}\u201d: the file isn't audio Tolvar can read.", now_.title);
        file_message = true;
      }
      const bool missing = names_missing || now_.missing;
      now_.last_error = message;
      if (now_.autoplay && file_message) {
        if (now_.fail_count == 0) {
          now_.fail_missing = missing;
          now_.fail_count = 1;
        } else {
          now_.fail_missing = now_.fail_missing && missing;
          now_.fail_count = static_cast<std::uint8_t>(std::min(now_.fail_count + 1, 255));
        }
        if (now_.fail_count > 2) {
          events.push_back(engine_error_event(
              now_.fail_missing ? "Can't play these songs: their files are missing. Is the drive connected?"
                                : "Can't play these songs: their files can't be read. Autoplay stopped."));
          base::log_line(fmt::format("player: Autoplay stopped after {} songs that wouldn't open", now_.fail_count));
        } else {
          events.push_back(engine_error_event(*user));
          if (engine && context) {
            if (auto next = play_next_pick(now_, *engine, *context)) events.push_back(std::move(*next));
          }
        }
      } else {
        events.push_back(engine_error_event(*user));
      }
    }
  }

  if (status.playing) {
    if ((!status.entry && !is_row) || engine_on_row) now_.fail_count = 0;
    force_status_.store(false);
    events.push_back(UiEvent::named("player_status", status_payload(texts)));
  } else if (force_status_.exchange(false) && status.entry) {
    events.push_back(UiEvent::named("player_status", status_payload(texts)));
  }
  return events;
}

OutputView PlayerArea::output_view() {
  std::lock_guard hold(chooser_lock);
  pb::OutputLabel current;
  if (chooser.shown_output) {
    current = *chooser.shown_output;
  } else if (!chooser.listed.devices.empty()) {
    const auto stored = core::settings::view_pref("output_device").value_or(nlohmann::json());
    current = pb::label_for_choice(pb::output_choice_from_pref(stored), chooser.listed);
  }
  OutputView view;
  for (auto& row : pb::chooser_rows(chooser.listed, current, chooser.listed.default_name)) {
    view.rows.push_back(OutputRow{std::move(row.id), std::move(row.name), std::move(row.detail), row.selected});
  }
  view.note = pb::fallback_note(current).value_or("");
  view.loading = chooser.listing;
  return view;
}

std::optional<UiEvent> PlayerArea::output_event(const pb::PlayerStatus& status) {
  if (!status.output) return std::nullopt;
  {
    std::lock_guard hold(chooser_lock);
    if (chooser.shown_output == status.output) return std::nullopt;
    chooser.shown_output = status.output;
  }
  return UiEvent::named("player_output", output_value(output_view()));
}

void PlayerArea::on_song_end(Areas& app, std::uint64_t entry) {
  const auto engine = started();
  if (!engine) return;
  const auto context = autoplay_context(app);
  std::optional<UiEvent> event;
  bool followed = false;
  {
    std::lock_guard hold(area_lock_);
    const bool ours = now_.entry != NowPlaying::Entry::None && std::ranges::find(now_.rows, entry) != now_.rows.end();
    if (ours && !engine->status().playing) {
      followed = true;
      if (context) {
        queue_.mark_ended();
        event = play_next_pick(now_, *engine, *context);
      }
    }
  }
  if (!followed) {
    base::log_line(
        fmt::format("player: the end of {} came after another song was asked for; not followed", entry));
    return;
  }
  if (context) {
    if (event) ui_outbox_push(app, std::move(*event));
    wake_status();
  }
}

void PlayerArea::collect_plays() {
  if (const auto engine = started()) record_plays(engine->take_pending());
}

void PlayerArea::record_plays(const std::vector<pb::PlayRecord>& records) {
  SharedSongList list;
  {
    std::lock_guard hold(area_lock_);
    list = now_.song_list;
  }
  if (!list) return;
  for (const auto& record : records) {
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < list->slots.size() && !row; ++i) {
      if (list->slots[i] && same_file(*list->slots[i], record.path)) row = i;
    }
    if (!row && list->fallback_paths) {
      for (std::size_t i = 0; i < list->fallback_paths->size() && !row; ++i) {
        if (same_file((*list->fallback_paths)[i], record.path)) row = i;
      }
    }
    if (!row || *row >= list->ids.size()) continue;
    engine::PlayRecord play;
    play.track_id = list->ids[*row];
    play.seconds = record.seconds;
    play.end = static_cast<engine::PlayEnd>(record.end);
    play.source = static_cast<engine::PlaySource>(record.origin);
    play.played_at = static_cast<std::int64_t>(record.started);
    send_job_(engine::Job{engine::Job::Play{play}});
  }
}

UiEvent PlayerArea::set_norm_note(std::string note) {
  {
    std::lock_guard hold(note_lock);
    norm_note = note;
  }
  return UiEvent::named("player_norm_note", nlohmann::json{{"text", std::move(note)}});
}

void PlayerArea::stop_at_exit() {
  if (const auto engine = started()) record_plays(engine->stop_and_wait(std::chrono::milliseconds(500)));
}

std::chrono::milliseconds player_status_pass(PlayerArea& area, Areas& app, StatusLoopState& state) {
  pb::PlayerStatus status;
  if (const auto engine = area.started()) {
    status = engine->status();
    if (status.playing) state.passes = std::max<std::uint32_t>(state.passes, 2);
  }
  auto events = area.emit_player_status(app, status);
  if (area.take_queue_changed()) events.push_back(UiEvent::named("player_queue", nlohmann::json()));
  if (auto output = area.output_event(status)) events.push_back(std::move(*output));
  for (auto& event : events) ui_outbox_push(app, std::move(event));
  if (state.passes > 0) --state.passes;
  return std::chrono::milliseconds(state.passes > 2 ? 100 : 250);
}

StatusWaits real_status_waits() {
  StatusWaits waits;
  waits.wait_for_wake = [](PlayerArea& area, StatusLoopState& state) {
    std::unique_lock hold(area.wake_lock);
    if (state.passes == 0) area.wake_signal.wait(hold, [&] { return area.wake; });
    if (area.wake) {
      area.wake = false;
      state.passes = 20;
    }
  };
  waits.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return waits;
}

void player_status_loop(std::shared_ptr<Areas> app, StatusWaits waits) {
  StatusLoopState state;
  for (;;) {
    // A failing pass is logged and the loop goes on: the bar must keep moving.
    try {
      waits.wait_for_wake(app->player, state);
      waits.pause(player_status_pass(app->player, *app, state));
    } catch (const std::exception& e) {
      base::log_line(fmt::format("player: status pass failed: {}", e.what()));
      waits.pause(std::chrono::milliseconds(250));
    }
  }
}

void player_status_start(std::shared_ptr<Areas> app) {
  PlayerArea& area = app->player;
  area.start_background(app->core.library_db);
  try {
    base::spawn_named("player-status", player_status_loop, std::move(app), real_status_waits()).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("player: the status thread can't start: {}", e.what()));
  }
}

std::vector<UiEvent> player_events(const AreaEvent& event, const HandlerContext& context) {
  if (const auto* change = event.status_change()) {
    // A new star list: rows of the old one move to their songs' new rows.
    // The status loop tells the page with its next `player_queue`.
    SharedSongList now = change->now ? change->now->list : nullptr;
    SharedSongList before = change->before ? change->before->list : nullptr;
    if (now && now != before) context.areas.player.set_song_list(std::move(now), before);
    return {};
  }
  const auto* notice = event.get<engine::EngineEvent::PlayerNotice>();
  if (!notice) return {};
  PlayerArea& area = context.areas.player;
  if (const auto* ended = std::get_if<engine::EngineEvent::PlayerNotice::Ended>(&notice->notice)) {
    area.on_song_end(context.areas, ended->entry);
  } else if (std::holds_alternative<engine::EngineEvent::PlayerNotice::PlaysPending>(notice->notice)) {
    area.collect_plays();
  } else if (const auto* note = std::get_if<engine::EngineEvent::PlayerNotice::NormNote>(&notice->notice)) {
    return {area.set_norm_note(note->text)};
  }
  return {};
}

}  // namespace tolvar::ui

// The player screen's commands: transport, timeline and queue, the
// equaliser, loudness normalisation and the output chooser. Lyrics and
// sharing answer that they can't be done yet.

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/thread.h"
#include "core/settings/view_prefs.h"
#include "core/store/store.h"
#include "engine/playback/eq.h"
#include "engine/playback/normalise.h"
#include "ui/player/player_area.h"
#include "ui/player/player_tables.h"
#include "ui/shell/areas.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

namespace pb = engine::playback;

// ---- area operations the commands use

void PlayerArea::toggle(Areas& app) {
  bool fresh = false;
  {
    std::lock_guard hold(area_lock_);
    fresh = now_.entry != NowPlaying::Entry::Row;
  }
  if (fresh && queue_.len() > 0) {
    next(app);
  } else if (const auto engine = started()) {
    engine->toggle();
  }
  wake_status();
}

void PlayerArea::seek(float fraction) {
  const auto engine = started();
  if (!engine || !std::isfinite(fraction)) return;
  engine->seek(std::clamp(fraction, 0.0f, 1.0f));
  force_status();
  wake_status();
}

float PlayerArea::set_volume(float volume) {
  if (!std::isfinite(volume)) volume = static_cast<float>(core::settings::view_pref_number("volume").value_or(0.8));
  if (!std::isfinite(volume)) volume = 0.8f;
  volume = std::clamp(volume, 0.0f, 1.0f);
  if (const auto engine = started()) {
    engine->set_volume(volume);
  } else {
    core::settings::set_view_pref_number("volume", volume);
  }
  return volume;
}

base::Result<void> PlayerArea::play_timeline_row(Areas& app, std::uint64_t gen, std::uint8_t kind, std::int32_t k,
                                                 std::uint64_t row) {
  if (kind != 1 && kind != 3 && kind != 4) return {};
  auto list = check_timeline_gen(app, gen);
  if (!list) return std::unexpected(list.error());
  if (row >= (*list)->titles.size()) return std::unexpected(base::Error(kStale));
  const auto engine = player(app);
  std::optional<UiEvent> event;
  {
    std::lock_guard hold(area_lock_);
    if (now_.song_list != *list) return std::unexpected(base::Error(kStale));
    if (kind == 3 && k >= 0) queue_.remove_checked(static_cast<std::size_t>(k), row);
    event = play_entry(now_, *list, *engine, row, false, kind == 3 ? PlayOrigin::Queue : PlayOrigin::Picked);
  }
  if (event) ui_outbox_push(app, std::move(*event));
  wake_status();
  return {};
}

base::Result<void> PlayerArea::remove_queued(Areas& app, std::uint64_t gen, std::uint64_t k, std::uint64_t row) {
  if (auto list = check_timeline_gen(app, gen); !list) return std::unexpected(list.error());
  {
    std::lock_guard hold(area_lock_);
    const auto snapshot = queue_.snapshot();
    if (k >= snapshot.upcoming.size() || snapshot.upcoming[k] != row) return std::unexpected(base::Error(kStale));
    queue_.remove_at(static_cast<std::size_t>(k));
  }
  mark_queue_changed();
  wake_status();
  return {};
}

EqView PlayerArea::eq_view() {
  EqView view;
  view.on = eq_->on();
  const auto gains = eq_->gains();
  std::copy(gains.begin(), gains.end(), view.gains.begin());
  for (std::size_t i = 0; i < pb::kEqBands; ++i) view.labels[i] = std::string(pb::kEqBandTable[i].label);
  for (const auto& preset : pb::kEqPresets) view.presets.emplace_back(preset.name);
  view.preset = -1;
  for (std::size_t p = 0; p < pb::kEqPresets.size(); ++p) {
    bool same = true;
    for (std::size_t b = 0; b < pb::kEqBands; ++b) same = same && std::abs(gains[b] - pb::kEqPresets[p].gains[b]) <= 0.05f;
    if (same) {
      view.preset = static_cast<std::int32_t>(p);
      break;
    }
  }
  view.preamp = eq_->preamp();
  view.norm_available = true;
  view.norm_mode = normaliser_->mode();
  view.norm_last = stored_norm_last();
  std::lock_guard hold(note_lock);
  view.norm_note = norm_note;
  return view;
}

std::uint8_t PlayerArea::stored_norm_last() {
  const auto stored = core::settings::view_pref("normalise");
  if (stored && stored->is_object()) {
    const auto last = stored->find("last");
    if (last != stored->end() && last->is_string() && last->get<std::string>() == "album") return 2;
  }
  return 1;
}

void PlayerArea::set_norm_mode(std::int32_t mode) {
  const auto m = static_cast<std::uint8_t>(std::clamp(mode, 0, 2));
  normaliser_->set_mode(m, stored_norm_last());
}

OutputView PlayerArea::open_outputs(std::shared_ptr<Areas> app) {
  {
    std::lock_guard hold(chooser_lock);
    if (const auto engine = started()) {
      if (auto output = engine->status().output) chooser.shown_output = std::move(output);
    }
    chooser.listing = true;
  }
  auto view = output_view();
  try {
    base::spawn_named("output-list", [app, list = list_outputs_] {
      auto listed = list();
      PlayerArea& area = app->player;
      {
        std::lock_guard hold(area.chooser_lock);
        area.chooser.listed = std::move(listed);
        area.chooser.listing = false;
      }
      ui_outbox_push(*app, UiEvent::named("player_output", output_value(area.output_view())));
    }).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("output: the device list can't be read: {}", e.what()));
    std::lock_guard hold(chooser_lock);
    chooser.listing = false;
  }
  return view;
}

base::Result<OutputView> PlayerArea::pick_output(const std::string& id) {
  pb::OutputChoice choice{pb::OutputChoice::Default{}};
  pb::OutputDeviceList listed;
  {
    std::lock_guard hold(chooser_lock);
    listed = chooser.listed;
  }
  if (!id.empty()) {
    const auto found = std::ranges::find_if(listed.devices, [&](const auto& d) { return d.id == id; });
    if (found == listed.devices.end()) return std::unexpected(base::Error(kStale));
    choice.value = pb::OutputChoice::Device{found->id, found->name};
  }
  pb::OutputLabel label;
  if (const auto engine = started()) {
    const auto picked = engine->pick_output(choice);
    label = picked ? pb::OutputLabel{pb::OutputLabel::Kind::Device, *picked} : pb::OutputLabel{};
  } else {
    core::settings::write_view_pref_local("output_device", pb::output_choice_pref(choice));
    label = pb::label_for_choice(choice, listed);
  }
  {
    std::lock_guard hold(chooser_lock);
    chooser.shown_output = label;
  }
  return output_view();
}

void PlayerArea::set_output_lister(std::function<pb::OutputDeviceList()> lister) { list_outputs_ = std::move(lister); }

PageView PlayerArea::page_view(Areas& app) {
  pb::PlayerStatus status;
  if (const auto engine = started()) status = engine->status();
  PageView view;
  view.now = now_record(app, status.playing);
  {
    std::lock_guard hold(area_lock_);
    view.id = now_.track_id;
    if (now_.entry == NowPlaying::Entry::Row && now_.song_list) {
      view.sub = song_sub_line(*now_.song_list, now_.row);
    } else {
      view.sub = now_.artist;
    }
  }
  if (view.id) view.rating = track_rating(app, *view.id);
  view.repeat = repeat();
  const auto texts = pb::status_texts(status);
  view.progress = texts.fraction;
  view.elapsed = texts.elapsed;
  view.total = texts.length;
  const double volume = core::settings::view_pref_number("volume").value_or(0.8);
  view.volume = std::isfinite(volume) ? std::clamp(static_cast<float>(volume), 0.0f, 1.0f) : 0.8f;
  return view;
}

TimelineView PlayerArea::timeline_view(Areas& app) {
  TimelineView view;
  SharedSongList list;
  std::optional<std::uint64_t> playing;
  {
    std::lock_guard hold(area_lock_);
    list = now_.song_list;
    if (now_.entry == NowPlaying::Entry::Row) playing = now_.row;
  }
  {
    std::lock_guard hold(app.galaxy.lock);
    view.gen = app.galaxy.gen;
  }
  if (!list) return view;
  const std::uint64_t n = list->titles.size();
  const auto snapshot = queue_.snapshot();

  std::vector<std::uint64_t> played;
  for (auto it = snapshot.history.rbegin(); it != snapshot.history.rend(); ++it) {
    if (*it < n) played.push_back(*it);
  }
  if (playing && *playing < n && !played.empty() && played.front() == *playing) played.erase(played.begin());
  if (played.size() > 5) played.resize(5);
  std::reverse(played.begin(), played.end());
  auto heading = [&](const char* text) {
    view.rows.push_back(TimelineRow{TimelineKind::Heading, text, "", -1, -1, std::nullopt});
  };
  if (!played.empty()) {
    heading("Played");
    append_timeline_rows(view.rows, *list, played, TimelineKind::Played);
  }
  if (playing && *playing < n) {
    heading("Now playing");
    append_timeline_rows(view.rows, *list, {*playing}, TimelineKind::Playing);
  }
  std::vector<std::uint64_t> upcoming;
  std::vector<std::int32_t> positions;
  for (std::size_t i = 0; i < snapshot.upcoming.size(); ++i) {
    if (snapshot.upcoming[i] < n) upcoming.push_back(snapshot.upcoming[i]);
  }
  if (!upcoming.empty()) {
    heading("Up next");
    std::int32_t k = 0;
    for (std::size_t i = 0; i < snapshot.upcoming.size(); ++i, ++k) {
      if (snapshot.upcoming[i] < n) append_timeline_rows(view.rows, *list, {snapshot.upcoming[i]}, TimelineKind::Queued, k);
    }
    view.queued = upcoming.size();
  }
  return view;
}

ColoursView PlayerArea::colours_view(Areas& app) {
  const auto record = now_record(app, false);
  // The shelf that gives songs their covers isn't there yet, so no song
  // carries a cover key and the built-in colours show.
  return builtin_colours(record ? record->cover_key : std::nullopt);
}

std::int32_t PlayerArea::track_rating(Areas& app, std::int64_t track_id) {
  if (track_id < 0 || !app.core.library_db) return 0;
  auto store = core::store::open_store_at(*app.core.library_db);
  if (!store) return 0;
  auto rating = store->track_rating(track_id);
  if (!rating || !*rating) return 0;
  return **rating;
}

base::Result<std::int32_t> PlayerArea::rate_playing(Areas& app, std::int64_t track_id, std::int32_t half) {
  {
    std::lock_guard hold(area_lock_);
    if (now_.entry == NowPlaying::Entry::None || now_.track_id != track_id) {
      return std::unexpected(base::Error(kStale));
    }
  }
  const auto clamped = static_cast<std::uint8_t>(std::clamp(half, 0, 10));
  base::Result<void> saved = std::unexpected(base::Error("no library is open"));
  if (app.core.library_db) {
    auto store = core::store::open_store_at(*app.core.library_db);
    if (store) saved = store->set_track_rating(track_id, clamped);
    else saved = std::unexpected(store.error());
  }
  if (!saved) {
    base::log_line(fmt::format("rating: track {}: {}", track_id, saved.error().text()));
    return std::unexpected(base::Error("Couldn't save the rating."));
  }
  return track_rating(app, track_id);
}

// ---- commands

namespace {

PlayerArea& area_of(Call& call) { return call.shell().areas->player; }
Areas& app_of(Call& call) { return *call.shell().areas; }

void reply_or_reject(Call& call, const base::Result<void>& done) {
  if (done) call.reply_null();
  else call.reject(done.error().text());
}

void player_colours(Call& call) { call.reply_json(colours_text(area_of(call).colours_view(app_of(call)))); }

void player_controls_hint(Call& call) {
  const auto stored = core::settings::view_pref("player_controls_hint");
  if (stored && stored->is_boolean() && stored->get<bool>()) return call.reply_json("false");
  core::settings::set_view_pref("player_controls_hint", nlohmann::json(true));
  call.reply_json("true");
}

pb::EqSettings& eq_of(Call& call) { return area_of(call).eq(); }
void reply_eq(Call& call) { call.reply_json(eq_text(area_of(call).eq_view())); }

void player_eq(Call& call) { reply_eq(call); }

void player_eq_band(Call& call) {
  auto band = arg<std::uint64_t>(call, "band");
  if (!arg_ok(call, band)) return;
  auto db = arg<float>(call, "db");
  if (!arg_ok(call, db)) return;
  eq_of(call).set_band(static_cast<std::size_t>(std::min<std::uint64_t>(*band, 1000)), *db);
  reply_eq(call);
}

void player_eq_norm(Call& call) {
  auto mode = arg<std::int32_t>(call, "mode");
  if (!arg_ok(call, mode)) return;
  area_of(call).set_norm_mode(*mode);
  reply_eq(call);
}

void player_eq_preamp(Call& call) {
  auto db = arg<float>(call, "db");
  if (!arg_ok(call, db)) return;
  eq_of(call).set_preamp(*db);
  reply_eq(call);
}

void player_eq_preset(Call& call) {
  auto i = arg<std::uint64_t>(call, "i");
  if (!arg_ok(call, i)) return;
  if (*i < pb::kEqPresets.size()) eq_of(call).apply_preset(static_cast<std::size_t>(*i));
  reply_eq(call);
}

void player_eq_reset(Call& call) {
  eq_of(call).reset();
  reply_eq(call);
}

void player_eq_switch(Call& call) {
  auto on = arg<bool>(call, "on");
  if (!arg_ok(call, on)) return;
  eq_of(call).set_on(*on);
  reply_eq(call);
}

// Lyrics and sharing come with their own screens' work.
void not_yet(Call& call) { call.reject("Tolvar can't do this yet."); }

void player_next(Call& call) {
  area_of(call).next(app_of(call));
  call.reply_null();
}

void player_now(Call& call) {
  const auto engine = area_of(call).started();
  const bool playing = engine && engine->status().playing;
  call.reply_json(now_text(area_of(call).now_record(app_of(call), playing)));
}

void player_output_open(Call& call) {
  call.reply_json(output_text(area_of(call).open_outputs(call.shell().areas)));
}

void player_output_pick(Call& call) {
  auto id = arg<std::string>(call, "id");
  if (!arg_ok(call, id)) return;
  auto view = area_of(call).pick_output(*id);
  if (!view) return call.reject(view.error().text());
  call.reply_json(output_text(*view));
}

void player_page(Call& call) { call.reply_json(page_text(area_of(call).page_view(app_of(call)))); }

void player_prev(Call& call) {
  area_of(call).prev(app_of(call));
  call.reply_null();
}

void player_queue_clear(Call& call) {
  area_of(call).clear_queue();
  call.reply_null();
}

void player_queue_remove(Call& call) {
  auto gen = arg<std::uint64_t>(call, "gen");
  if (!arg_ok(call, gen)) return;
  auto k = arg<std::uint64_t>(call, "k");
  if (!arg_ok(call, k)) return;
  auto idx = arg<std::uint64_t>(call, "idx");
  if (!arg_ok(call, idx)) return;
  reply_or_reject(call, area_of(call).remove_queued(app_of(call), *gen, *k, *idx));
}

void player_rate(Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  if (!arg_ok(call, id)) return;
  auto half = arg<std::int32_t>(call, "half");
  if (!arg_ok(call, half)) return;
  auto rating = area_of(call).rate_playing(app_of(call), *id, *half);
  if (!rating) return call.reject(rating.error().text());
  call.reply_json(std::to_string(*rating));
}

void player_repeat(Call& call) {
  auto repeat = arg<std::int32_t>(call, "repeat");
  if (!arg_ok(call, repeat)) return;
  const auto mode = static_cast<std::uint8_t>(std::clamp(*repeat, 0, 2));
  area_of(call).set_repeat(mode);
  pb::set_repeat_pref(mode);
  call.reply_json(std::to_string(mode));
}

void player_seek(Call& call) {
  auto f = arg<float>(call, "f");
  if (!arg_ok(call, f)) return;
  area_of(call).seek(*f);
  call.reply_null();
}

void player_timeline(Call& call) { call.reply_json(timeline_text(area_of(call).timeline_view(app_of(call)))); }

void player_timeline_play(Call& call) {
  auto gen = arg<std::uint64_t>(call, "gen");
  if (!arg_ok(call, gen)) return;
  auto kind = arg<std::uint8_t>(call, "kind");
  if (!arg_ok(call, kind)) return;
  auto k = arg<std::int32_t>(call, "k");
  if (!arg_ok(call, k)) return;
  auto idx = arg<std::uint64_t>(call, "idx");
  if (!arg_ok(call, idx)) return;
  reply_or_reject(call, area_of(call).play_timeline_row(app_of(call), *gen, *kind, *k, *idx));
}

void player_toggle(Call& call) {
  area_of(call).toggle(app_of(call));
  call.reply_null();
}

void player_volume(Call& call) {
  auto v = arg<float>(call, "v");
  if (!arg_ok(call, v)) return;
  call.reply_json(volume_text(area_of(call).set_volume(*v)));
}

constexpr auto& S = kPlayerCommandSpecs;
const std::array<CommandEntry, 38> kPlayerCommands = {{
    {S[0], player_colours},        {S[1], player_controls_hint}, {S[2], player_eq},
    {S[3], player_eq_band},        {S[4], player_eq_norm},       {S[5], player_eq_preamp},
    {S[6], player_eq_preset},      {S[7], player_eq_reset},      {S[8], player_eq_switch},
    {S[9], not_yet},               {S[10], not_yet},             {S[11], not_yet},
    {S[12], not_yet},              {S[13], not_yet},             {S[14], player_next},
    {S[15], player_now},           {S[16], player_output_open},  {S[17], player_output_pick},
    {S[18], player_page},          {S[19], player_prev},         {S[20], player_queue_clear},
    {S[21], player_queue_remove},  {S[22], player_rate},         {S[23], player_repeat},
    {S[24], player_seek},          {S[25], not_yet},             {S[26], not_yet},
    {S[27], not_yet},              {S[28], not_yet},             {S[29], not_yet},
    {S[30], not_yet},              {S[31], not_yet},             {S[32], not_yet},
    {S[33], not_yet},              {S[34], player_timeline},     {S[35], player_timeline_play},
    {S[36], player_toggle},        {S[37], player_volume},
}};

}  // namespace

bool dispatch_player(Call call) { return dispatch_among(kPlayerCommands, std::move(call)); }

}  // namespace tolvar::ui

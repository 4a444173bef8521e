// The first Inbox screen's commands: the view and album detail, moves into
// the Library, row actions guarded by the view's generation, playing an
// album from a song, opening a folder inside the Inbox, the file-from-Inbox
// switch and the remove question.

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "core/folders/folder_state.h"
#include "core/settings/ui_prefs.h"
#include "engine/inbox/moves.h"
#include "engine/inbox/page.h"
#include "engine/inbox/play_from.h"
#include "engine/inbox/save_and_file.h"
#include "engine/job_queue.h"
#include "engine/scan_requests.h"
#include "engine/tags/remove_question.h"
#include "engine/todo/todo_focus.h"
#include "ui/inbox/inbox_area.h"
#include "ui/inbox/inbox_tables.h"
#include "ui/shell/areas.h"
#include "ui/shell/dispatch.h"
#include "ui/shell/links.h"
#include "ui/shell/outbox.h"

namespace tolvar::ui {

namespace {

namespace fs = std::filesystem;
namespace inbox = engine::inbox;
using json = nlohmann::ordered_json;

constexpr const char* kNotInGalaxy = "This album isn't in the galaxy yet. Press Play again once the scan ends.";

Areas& areas_of(Call& call) { return *call.shell().areas; }
InboxArea& area_of(Call& call) { return areas_of(call).inbox; }

void reply(Call& call, const json& value) { call.reply_json(json_text(value)); }
void reply_outcome(Call& call, const inbox::InboxActionOutcome& o) { reply(call, outcome_json(o)); }

bool files_writable() { return core::folders::write_into_files() && !core::folders::hands_off(); }

void inbox_album(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  reply(call, area_of(call).album(*key));
}

void inbox_check_new(Call& call) {
  if (auto why = engine::request_scan()) return call.reject(*why);
  call.reply_null();
}

void inbox_clear_picks(Call& call) {
  inbox::clear_inbox_picks(area_of(call).engine);
  call.reply_null();
}

struct RowAddress {
  std::uint64_t gen = 0;
  std::int32_t row = 0;
  std::int64_t id = 0;
};

// The row arguments, decoded in their order; none after rejecting the call.
std::optional<RowAddress> row_address(Call& call) {
  auto gen = arg<std::uint64_t>(call, "gen");
  if (!arg_ok(call, gen)) return std::nullopt;
  auto row = arg<std::int32_t>(call, "row");
  if (!arg_ok(call, row)) return std::nullopt;
  auto id = arg<std::int64_t>(call, "id");
  if (!arg_ok(call, id)) return std::nullopt;
  return RowAddress{*gen, *row, *id};
}

// The address must still name the song the page showed; the screen lock
// stays held for the engine call.
template <class Body>
void on_row(Call& call, const RowAddress& at, Body body) {
  auto& area = area_of(call);
  auto held = area.guard_row(at.gen, at.row, at.id);
  if (!held) return call.reject(held.error().text());
  body(area, at.row);
}

void inbox_delete_unreadable(Call& call) {
  auto at = row_address(call);
  if (!at) return;
  on_row(call, *at, [&](InboxArea& area, std::int32_t row) {
    reply_outcome(call, inbox::recycle_unreadable(area.engine, row));
  });
}

void inbox_duplicate(Call& call) {
  auto at = row_address(call);
  if (!at) return;
  auto action = arg<std::int32_t>(call, "action");
  if (!arg_ok(call, action)) return;
  const auto code = static_cast<std::uint32_t>(std::clamp(*action, 0, 2));
  on_row(call, *at, [&](InboxArea& area, std::int32_t row) {
    reply_outcome(call, inbox::resolve_duplicate(area.engine, row, code));
  });
}

void inbox_save_and_file(Call& call) {
  auto at = row_address(call);
  if (!at) return;
  auto title = arg<std::string>(call, "title");
  if (!arg_ok(call, title)) return;
  auto artist = arg<std::string>(call, "artist");
  if (!arg_ok(call, artist)) return;
  auto album = arg<std::string>(call, "album");
  if (!arg_ok(call, album)) return;
  on_row(call, *at, [&](InboxArea& area, std::int32_t row) {
    reply_outcome(call, inbox::request_save_and_file(area.engine, row, *title, *artist, *album));
  });
}

void inbox_move_album(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  auto confirmed = arg<bool>(call, "confirmed");
  if (!arg_ok(call, confirmed)) return;
  auto& area = area_of(call);
  inbox::InboxActionOutcome outcome;
  {
    std::lock_guard lock(area.screen_lock);
    inbox::build_inbox_page(area.engine, 0, "", -1);
    outcome = inbox::move_album_to_library(area.engine, *key, *confirmed);
    area.refresh_rows_locked();
  }
  reply_outcome(call, outcome);
}

void inbox_move_picked(Call& call) {
  auto confirmed = arg<bool>(call, "confirmed");
  if (!arg_ok(call, confirmed)) return;
  reply_outcome(call, inbox::move_picked_to_library(area_of(call).engine, *confirmed));
}

void inbox_move_ready(Call& call) {
  auto& area = area_of(call);
  inbox::InboxActionOutcome outcome;
  {
    std::lock_guard lock(area.screen_lock);
    area.refresh_rows_locked();
    outcome = inbox::move_ready_to_library(area.engine);
  }
  reply_outcome(call, outcome);
}

void inbox_open_folder(Call& call) {
  auto path = arg<std::string>(call, "path");
  if (!arg_ok(call, path)) return;
  const auto& folder = area_of(call).inbox_folder;
  if (!folder) return call.reject("No Inbox folder is set.");
  if (!folder_inside_inbox(*path, *folder)) return call.reject("Only folders inside the Inbox open from here.");
  if (auto opened = open_folder(*path, "inbox"); !opened) return call.reject(opened.error().text());
  call.reply_null();
}

void inbox_open_todo(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  engine::todo::todo_focus_album(*key);
  call.reply_null();
}

void inbox_pick_album(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  auto on = arg<bool>(call, "on");
  if (!arg_ok(call, on)) return;
  inbox::pick_inbox_album(area_of(call).engine, *key, *on);
  call.reply_null();
}

void inbox_pick_song(Call& call) {
  auto id = arg<std::int64_t>(call, "id");
  if (!arg_ok(call, id)) return;
  auto on = arg<bool>(call, "on");
  if (!arg_ok(call, on)) return;
  inbox::pick_inbox_song(area_of(call).engine, *id, *on);
  call.reply_null();
}

SharedSongList current_list(Areas& areas) {
  std::lock_guard lock(areas.core.status_lock);
  return areas.core.latest_status ? areas.core.latest_status->list : nullptr;
}

base::Result<void> play_from(Areas& areas, const std::string& key, std::int64_t chosen) {
  const auto ids = areas.inbox.album_track_ids(key);
  auto split = inbox::split_at_chosen(ids, chosen);
  if (!split) return base::fail(kNotInGalaxy);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const SharedSongList list = current_list(areas);
    if (!list) return base::fail("The library is still loading. Try again in a moment.");
    auto places = inbox::play_positions(*split, list->ids);
    if (!places) {
      base::log_line(fmt::format("inbox: Play on {}: none of its songs is in the galaxy yet", key));
      return base::fail(kNotInGalaxy);
    }
    std::vector<std::uint64_t> rows{places->first};
    rows.insert(rows.end(), places->second.begin(), places->second.end());
    auto played = play_tracks(areas.player, areas, list, rows);
    if (played || played.error().text() != "stale") return played;
  }
  return base::fail("stale");
}

void inbox_play_album(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  const auto ids = area_of(call).album_track_ids(*key);
  auto played = play_from(areas_of(call), *key, ids.empty() ? -1 : ids.front());
  if (!played) return call.reject(played.error().text());
  call.reply_null();
}

void inbox_play_song(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  auto song = arg<std::int64_t>(call, "song");
  if (!arg_ok(call, song)) return;
  auto played = play_from(areas_of(call), *key, *song);
  if (!played) return call.reject(played.error().text());
  call.reply_null();
}

void inbox_refresh(Call& call) {
  auto force = arg<bool>(call, "force");
  if (!arg_ok(call, force)) return;
  reply(call, json(inbox::refresh_inbox(area_of(call).engine, *force)));
}

json question_json(const engine::tags::RemoveQuestion& q) {
  return json{{"what", q.what},         {"name", q.name},           {"summary", q.summary},
              {"place", q.place},       {"note", q.note},           {"can_trash", q.can_trash},
              {"trash_off", q.trash_off}, {"synced", q.synced},     {"nothing", q.nothing}};
}

void inbox_remove_ask(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  auto& area = area_of(call);
  std::vector<std::int64_t> ids;
  std::string label;
  {
    std::lock_guard lock(area.screen_lock);
    auto found = area.screen.album_labels.find(*key);
    if (found == area.screen.album_labels.end()) return call.reject("stale");
    if (found->second.second) return call.reject("This album is in your Library now. Remove it from there.");
    auto tracks = area.screen.album_tracks.find(*key);
    if (tracks != area.screen.album_tracks.end()) {
      std::copy_if(tracks->second.begin(), tracks->second.end(), std::back_inserter(ids),
                   [](std::int64_t id) { return id >= 0; });
    }
    if (ids.empty()) return call.reject("Tolvar hasn't read these files yet. Press Check for new music first.");
    label = found->second.first;
  }
  auto question = engine::tags::build_remove_question(ids, label);
  if (!question) return call.reject(question.error().text());
  *question = engine::tags::remove_prompt_note(std::move(*question), files_writable());
  {
    std::lock_guard lock(area.pending_lock);
    area.pending_removal = ids;
  }
  reply(call, question_json(*question));
}

void inbox_remove_cancel(Call& call) {
  auto& area = area_of(call);
  {
    std::lock_guard lock(area.pending_lock);
    area.pending_removal.reset();
  }
  engine::tags::set_remove_prompt(std::nullopt);
  call.reply_null();
}

void inbox_remove_confirm(Call& call) {
  auto trash = arg<bool>(call, "trash");
  if (!arg_ok(call, trash)) return;
  auto everywhere = arg<bool>(call, "everywhere");
  if (!arg_ok(call, everywhere)) return;
  auto& areas = areas_of(call);
  auto& area = areas.inbox;
  std::optional<std::vector<std::int64_t>> pending;
  {
    std::lock_guard lock(area.pending_lock);
    pending = std::exchange(area.pending_removal, std::nullopt);
  }
  if (!pending) return call.reply_json("false");
  const bool to_trash = *trash && files_writable();
  const bool started = engine::library::spawn_remove_thread(
      to_trash, *everywhere, [&areas](const std::vector<std::int64_t>& ids) { return areas.player.refresh_rows(ids); });
  area.removing.store(started);
  call.reply_json(started ? "true" : "false");
}

void inbox_row_detail(Call& call) {
  auto at = row_address(call);
  if (!at) return;
  on_row(call, *at, [&](InboxArea& area, std::int32_t row) {
    auto detail = inbox::inbox_row_detail(area.engine, row);
    if (!detail) return call.reply_null();
    json dupes = nullptr;
    if (detail->dupes) {
      dupes = json::array();
      for (const auto& d : *detail->dupes) dupes.push_back(json{{"label", d.label}, {"meta", d.meta}, {"kept", d.kept}});
    }
    reply(call, json{{"status", detail->status ? json(*detail->status) : json(nullptr)},
                     {"error_body", detail->error_body ? json(*detail->error_body) : json(nullptr)},
                     {"can_act", detail->can_act ? json(*detail->can_act) : json(nullptr)},
                     {"dupes", std::move(dupes)},
                     {"can_swap", detail->can_swap}});
  });
}

void inbox_set_file_inbox(Call& call) {
  auto on = arg<bool>(call, "on");
  if (!arg_ok(call, on)) return;
  const auto path = core::settings::ui_prefs_path();
  auto prefs = core::settings::ui_prefs(path ? std::optional<fs::path>(path->parent_path()) : std::nullopt);
  prefs.file_inbox = *on;
  core::settings::save_ui_prefs(prefs);
  call.reply_null();
  ui_outbox_push(areas_of(call), UiEvent::named("inbox_changed", json::object()));
}

void inbox_toggle_album(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  reply(call, json(inbox::toggle_inbox_album(area_of(call).engine, *key)));
}

void inbox_toggle_disc(Call& call) {
  auto key = arg<std::string>(call, "key");
  if (!arg_ok(call, key)) return;
  auto disc = arg<std::int32_t>(call, "disc");
  if (!arg_ok(call, disc)) return;
  inbox::toggle_inbox_disc(area_of(call).engine, *key, static_cast<std::uint64_t>(std::max(*disc, 0)));
  call.reply_null();
}

void inbox_view(Call& call) {
  auto filter = arg<std::int32_t>(call, "filter");
  if (!arg_ok(call, filter)) return;
  auto query = arg<std::string>(call, "query");
  if (!arg_ok(call, query)) return;
  auto selected = arg<std::int32_t>(call, "selected");
  if (!arg_ok(call, selected)) return;
  auto gen = arg<std::uint64_t>(call, "gen");
  if (!arg_ok(call, gen)) return;
  call.reply_json(area_of(call).view(static_cast<std::uint32_t>(*filter), *query, *selected, *gen));
}

constexpr auto& S = kInboxCommandSpecs;
const std::array<CommandEntry, 24> kInboxCommands = {{
    {S[0], inbox_album},         {S[1], inbox_check_new},       {S[2], inbox_clear_picks},
    {S[3], inbox_delete_unreadable}, {S[4], inbox_duplicate},   {S[5], inbox_move_album},
    {S[6], inbox_move_picked},   {S[7], inbox_move_ready},      {S[8], inbox_open_folder},
    {S[9], inbox_open_todo},     {S[10], inbox_pick_album},     {S[11], inbox_pick_song},
    {S[12], inbox_play_album},   {S[13], inbox_play_song},      {S[14], inbox_refresh},
    {S[15], inbox_remove_ask},   {S[16], inbox_remove_cancel},  {S[17], inbox_remove_confirm},
    {S[18], inbox_row_detail},   {S[19], inbox_save_and_file},  {S[20], inbox_set_file_inbox},
    {S[21], inbox_toggle_album}, {S[22], inbox_toggle_disc},    {S[23], inbox_view},
}};

}  // namespace

bool dispatch_inbox(Call call) { return dispatch_among(kInboxCommands, std::move(call)); }

}  // namespace tolvar::ui

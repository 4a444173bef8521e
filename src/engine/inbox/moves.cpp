#include "engine/inbox/moves.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/events.h"
#include "engine/inbox/album_detail.h"
#include "engine/inbox/delete_unreadable.h"
#include "engine/inbox/listing.h"
#include "engine/inbox/move_report.h"
#include "engine/inbox/tallies.h"
#include "engine/job_queue.h"
#include "meta/organize/duplicate_choice.h"
#include "meta/organize/duplicates.h"
#include "meta/organize/existing_copies.h"
#include "meta/organize/filing.h"
#include "meta/organize/returning.h"

namespace tolvar::engine::inbox {

namespace fs = std::filesystem;
using Outcome = InboxActionOutcome;

namespace {

// Lowers the file-move count once, however the work ends.
struct MoveCount {
  bool held = true;
  ~MoveCount() {
    if (held) file_move_ends();
  }
};

std::string curly_quoted(const std::string& title) { return fmt::format("\u201c{}\u201d", title); }

std::string slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

meta::organize::LibraryFolders folders_of(const std::string& library, const std::string& inbox) {
  return {fs::path(library), fs::path(inbox)};
}

const char* duplicate_started_text(std::uint32_t action) {
  switch (action) {
    case 0: return "Filing it beside the library copy…";
    case 1: return "Swapping…";
    default: return "Sending it to the Recycle Bin…";
  }
}

MoveTally tally_of(const meta::organize::FilingReport& report) {
  MoveTally t;
  t.moved = report.filed.size();
  t.kept_as_duplicates = report.parked.size();
  t.already_in_library = report.already_in_library.size();
  for (const auto& [id, why] : report.not_filed) t.failed.push_back(why);
  for (const auto& [id, why] : report.names_unwritten) t.names_not_written.push_back(why);
  t.originals_in_use = report.source_left.size();
  return t;
}

void duplicate_action_thread(std::string db_path, std::string library, std::string inbox, std::uint32_t action,
                             std::int64_t track_id, std::string path) {
  base::Result<std::string> done = std::unexpected(base::Error("the work stopped unexpectedly"));
  {
    MoveCount count;
    try {
      auto hold = hold_file_write_lock();
      done = run_duplicate_action(db_path, library, inbox, action, track_id, path);
    } catch (...) {
    }
  }
  base::log_line(fmt::format("inbox: duplicate action {} on {}: {}", action, path,
                             done ? *done : done.error().chain()));
  std::string sentence;
  if (done) {
    send_job(Job(Job::Build{}));
    sentence = std::move(*done);
  } else {
    sentence = fmt::format("Couldn't do that: {}", done.error().chain());
  }
  publish_event(EngineEvent::InboxEnded{EngineEvent::InboxEnded::Action::duplicate, false, std::move(sentence)});
}

}  // namespace

std::optional<std::string> move_refusal() {
  if (core::folders::place_move_running()) return "Your music folders are being moved. Try again once that's done.";
  if (scan_running()) return "A scan is running. Try again when it ends.";
  return std::nullopt;
}

std::string move_anyway_question(std::uint64_t count) {
  return count == 1 ? std::string("1 thing still to do. Move anyway?")
                    : fmt::format("{} things still to do. Move anyway?", count);
}

Outcome move_album_to_library(const InboxHandle& handle, const std::string& key, bool confirmed) {
  std::vector<std::int64_t> ids;
  std::string label;
  std::uint64_t todo = 0;
  {
    std::lock_guard lock(handle->lock);
    auto g = std::find_if(handle->groups.begin(), handle->groups.end(), [&](const AlbumGroup& group) {
      return group.kind == GroupKind::album && group.key == key && !group.track_ids.empty();
    });
    if (g == handle->groups.end()) return Outcome::nothing();
    ids = g->track_ids;
    label = curly_quoted(g->title);
    todo = album_todo_count(*handle, key);
  }
  return move_to_library(handle, std::move(ids), std::move(label), confirmed ? 0 : todo);
}

Outcome move_ready_to_library(const InboxHandle& handle) {
  std::vector<std::int64_t> ids;
  std::size_t albums = 0;
  {
    std::lock_guard lock(handle->lock);
    const auto keys = ready_album_keys(*handle);
    albums = keys.size();
    for (const auto& g : handle->groups) {
      if (std::find(keys.begin(), keys.end(), g.key) != keys.end()) ids.insert(ids.end(), g.track_ids.begin(), g.track_ids.end());
    }
  }
  if (ids.empty()) return Outcome::nothing();
  std::string label = albums == 1 ? std::string("1 album") : fmt::format("{} albums", albums);
  return move_to_library(handle, std::move(ids), std::move(label), 0);
}

Outcome move_picked_to_library(const InboxHandle& handle, bool confirmed) {
  std::vector<std::int64_t> ids;
  std::string label;
  std::uint64_t todo = 0;
  {
    std::lock_guard lock(handle->lock);
    ids = picked_track_ids(handle->groups, handle->page_flags, handle->picked_albums, handle->picked_songs);
    const std::set<std::int64_t> picked(ids.begin(), ids.end());
    std::vector<const AlbumGroup*> holding;
    for (const auto& g : handle->groups) {
      if (g.kind != GroupKind::album) continue;
      if (std::any_of(g.track_ids.begin(), g.track_ids.end(), [&](std::int64_t id) { return picked.count(id); })) {
        holding.push_back(&g);
        todo += album_todo_count(*handle, g.key);
      }
    }
    label = holding.size() == 1 ? curly_quoted(holding.front()->title) : fmt::format("{} albums", holding.size());
  }
  return move_to_library(handle, std::move(ids), std::move(label), confirmed ? 0 : todo);
}

Outcome move_to_library(const InboxHandle& handle, std::vector<std::int64_t> ids, std::string label,
                        std::uint64_t todo) {
  file_move_begins();
  MoveCount count;
  std::string db;
  std::pair<std::string, std::string> folders;
  {
    std::lock_guard lock(handle->lock);
    if (ids.empty()) return Outcome::nothing();
    auto known = inbox_folders(*handle);
    if (!handle->db_path || !known) {
      return Outcome::refused(
          "Tolvar doesn't know your Inbox and Library folders yet. Check them in Settings, then try again.");
    }
    if (handle->move_running) return Outcome::refused("A move is already running. Try again when it ends.");
    if (core::folders::hands_off()) return Outcome::refused("Tolvar can't move your files on this device right now.");
    if (auto why = move_refusal()) return Outcome::refused(std::move(*why));
    if (todo != 0) return Outcome::confirm(move_anyway_question(todo), todo);
    handle->move_running = true;
    db = *handle->db_path;
    folders = *known;
  }
  const std::string started = fmt::format("Moving {} to your Library…", label);
  try {
    std::thread(inbox_move_job, db, folders.first, folders.second, std::move(ids), label, handle).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(handle->lock);
    handle->move_running = false;
    return Outcome::refused(fmt::format("Couldn't move {}: {}", label, e.what()));
  }
  count.held = false;  // the job lowers it when its file work ends
  return Outcome::started(started);
}

void inbox_move_job(std::string db_path, std::string library, std::string inbox, std::vector<std::int64_t> ids,
                    std::string label, InboxHandle state) {
  std::string sentence = "The move stopped unexpectedly. Nothing was lost; press Move to try again.";
  bool failed = true;
  std::vector<std::int64_t> moved_ids;
  {
    MoveCount count;
    try {
      auto hold = hold_file_write_lock();
      auto filed = [&]() -> base::Result<meta::organize::FilingReport> {
        auto store = TRY(core::store::open_store_at(db_path));
        const auto options = meta::organize::filing_options(meta::todo::effective_todo_settings());
        return meta::organize::file_into_library(store, ids, folders_of(library, inbox), options);
      }();
      if (filed) {
        sentence = move_report(label, tally_of(*filed));
        failed = false;
        for (const auto& [id, path] : filed->filed) moved_ids.push_back(id);
      } else {
        sentence = fmt::format("Couldn't move {}: {}", label, filed.error().chain());
      }
    } catch (...) {
    }
  }
  base::log_line(fmt::format("inbox: move to library ({} songs): {}", ids.size(), sentence));
  {
    std::lock_guard lock(state->lock);
    state->move_running = false;
    for (auto id : moved_ids) state->picked_songs.erase(id);
  }
  if (!moved_ids.empty()) send_job(Job(Job::Build{}));
  publish_event(EngineEvent::InboxEnded{EngineEvent::InboxEnded::Action::move, failed, std::move(sentence)});
}

std::string unreadable_text(const std::string& error) {
  const std::string lower = base::to_lower_full(error);
  for (const char* sign : {"end of", "eof", "truncat", "unexpected end"}) {
    if (lower.find(sign) != std::string::npos) {
      return "The file ends early, so it may be a broken rip. It stays in the Inbox until you remove it.";
    }
  }
  if (error.empty()) return "Tolvar couldn't read this file. It stays in the Inbox until you remove it.";
  std::string first = error.substr(0, error.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return fmt::format("Tolvar couldn't read this file ({}). It stays in the Inbox until you remove it.", first);
}

std::optional<RowDetail> inbox_row_detail(const InboxHandle& handle, std::int64_t row) {
  std::lock_guard lock(handle->lock);
  const InboxState& state = *handle;
  const InboxRow* found = resolve_row(state, row);
  if (!found) return std::nullopt;
  RowDetail detail;
  const bool hands_off = core::folders::hands_off();
  switch (found->state) {
    case RowState::working:
      if (found->error) detail.status = found->error;
      break;
    case RowState::unreadable:
      detail.error_body = unreadable_text(found->error.value_or(""));
      detail.can_act = !hands_off && state.inbox_dir.has_value();
      break;
    case RowState::dupe: {
      std::vector<DupeEntry> entries{{"New · " + found->rel, file_format_line(found->path), false}};
      const auto known = inbox_folders(state);
      if (known && state.db_path) {
        if (auto store = core::store::Store::open(*state.db_path)) {
          auto filed = meta::organize::filed_path_of(*store, found->id, folders_of(known->first, known->second));
          if (filed && *filed) {
            const std::string copy = base::path_text(**filed);
            std::string shown = is_under(copy, known->first)
                                    ? slashes(copy.substr(slashes(known->first).size() + 1))
                                    : copy;
            entries.push_back({"In library · " + shown, file_format_line(**filed), true});
            detail.can_swap = true;
          }
        }
      }
      detail.dupes = std::move(entries);
      detail.can_act = found->id >= 0 && !hands_off && known.has_value();
      break;
    }
    default: break;
  }
  return detail;
}

std::string shown_from_parent(const std::string& path, const std::string& folder) {
  fs::path base = fs::path(folder).parent_path();
  if (base.empty()) base = folder;
  const std::string text = base::path_text(base);
  if (is_under(path, text)) return slashes(path.substr(slashes(text).size() + (text.ends_with('/') ? 0 : 1)));
  return slashes(path);
}

base::Result<std::string> run_duplicate_action(const std::string& db_path, const std::string& library,
                                               const std::string& inbox, std::uint32_t action,
                                               std::int64_t track_id, const std::string& path) {
  auto store = TRY(core::store::open_store_at(db_path));
  const auto folders = folders_of(library, inbox);
  if (action == 0) {
    auto filed = TRY(meta::organize::keep_both_writing(store, track_id, path, folders));
    return fmt::format("Kept both: filed as {}.", shown_from_parent(base::path_text(filed), library));
  }
  if (action == 1) {
    auto swapped = TRY(meta::organize::replace_library_copy_writing(store, track_id, path, folders));
    return fmt::format("Swapped: this copy is now {}; the old one waits in {}.",
                       shown_from_parent(base::path_text(swapped.library_path), library),
                       shown_from_parent(base::path_text(swapped.parked_path), inbox));
  }
  // The file goes first: without a Recycle Bin the song stays listed.
  TRY(meta::organize::recycle_duplicate(path, folders));
  const std::vector<std::int64_t> ids{track_id};
  const std::vector<std::string> paths{path};
  TRY(store.ignore_files(paths));
  TRY(store.forget_track(ids));
  return std::string("Sent to the Recycle Bin. The library copy stays.");
}

Outcome resolve_duplicate(const InboxHandle& handle, std::int64_t row, std::uint32_t action) {
  std::string db;
  std::pair<std::string, std::string> folders;
  std::string path;
  std::int64_t id = -1;
  {
    std::lock_guard lock(handle->lock);
    const InboxRow* found = resolve_row(*handle, row);
    auto known = inbox_folders(*handle);
    if (!found || !handle->db_path || !known) return Outcome::nothing();
    if (found->state != RowState::dupe || found->id < 0 || core::folders::hands_off()) return Outcome::nothing();
    db = *handle->db_path;
    folders = *known;
    path = found->path;
    id = found->id;
  }
  if (auto why = move_refusal()) return Outcome::refused(std::move(*why));
  file_move_begins();
  try {
    std::thread(duplicate_action_thread, db, folders.first, folders.second, action, id, path).detach();
  } catch (const std::system_error& e) {
    file_move_ends();
    return Outcome::refused(fmt::format("Couldn't do that: {}", e.what()));
  }
  return Outcome::started(duplicate_started_text(action));
}

Outcome recycle_unreadable(const InboxHandle& handle, std::int64_t row) {
  std::optional<std::string> db;
  std::string path;
  std::int64_t id = -1;
  {
    std::lock_guard lock(handle->lock);
    const InboxRow* found = resolve_row(*handle, row);
    if (!found || !handle->inbox_dir) return Outcome::nothing();
    if (found->state != RowState::unreadable || core::folders::hands_off() ||
        !is_under(found->path, *handle->inbox_dir)) {
      return Outcome::nothing();
    }
    db = handle->db_path;
    path = found->path;
    id = found->id;
  }
  if (auto why = move_refusal()) return Outcome::refused(std::move(*why));
  file_move_begins();
  std::optional<fs::path> db_file;
  if (db) db_file = fs::path(*db);
  try {
    std::thread(delete_unreadable_thread_body, fs::path(path), id, db_file).detach();
  } catch (const std::system_error& e) {
    file_move_ends();
    return Outcome::refused(fmt::format("Couldn't do that: {}", e.what()));
  }
  return Outcome::started("Sending it to the Recycle Bin…");
}

base::Error return_stopped_outcome() {
  return base::Error("The return stopped unexpectedly. Nothing was lost; press Return to Inbox to try again.");
}

std::pair<bool, std::string> return_outcome_text(const std::string& label, const ReturnOutcome& o) {
  const std::string owner = label.ends_with('s') ? label + "\u2019" : label + "\u2019s";
  const std::string detail = o.problems.empty() ? std::string() : fmt::format(" {}.", o.problems.front());
  if (o.total == 0) return {true, fmt::format("{} files are already in your Inbox.", owner)};
  if (o.moved == o.total) return {true, fmt::format("{} files moved back to your Inbox.", owner)};
  if (o.moved > 0) {
    return {false, fmt::format("{} of {} came back to your Inbox.{} Press Return to Inbox again to move the rest.",
                               o.moved, o.total == 1 ? std::string("1 song") : fmt::format("{} songs", o.total),
                               detail)};
  }
  return {false, fmt::format("Nothing moved back to your Inbox.{} Press Return to Inbox to try again.", detail)};
}

std::pair<bool, std::string> return_to_inbox(const std::string& db_path, const std::string& library,
                                             const std::string& inbox, const std::vector<std::int64_t>& ids,
                                             const std::string& label) {
  file_move_begins();
  base::Result<meta::organize::ReturnReport> done = std::unexpected(return_stopped_outcome());
  {
    MoveCount count;
    try {
      done = [&]() -> base::Result<meta::organize::ReturnReport> {
        auto store = TRY(core::store::Store::open(db_path));
        store.db().set_busy_timeout(std::chrono::seconds(10));
        auto hold = hold_file_write_lock();
        return meta::organize::return_files_to_inbox(store, ids, library, inbox);
      }();
    } catch (...) {
      done = std::unexpected(return_stopped_outcome());
    }
  }
  std::pair<bool, std::string> result;
  if (done) {
    result = return_outcome_text(label, ReturnOutcome{done->problems, done->moved, done->considered});
  } else {
    result = {false, fmt::format("Couldn't return {}: {}", label, done.error().chain())};
  }
  base::log_line(fmt::format("inbox: return to inbox ({} songs): {}", ids.size(), result.second));
  if (done && done->moved > 0) send_job(Job(Job::Build{}));
  publish_event(EngineEvent::InboxReturnEnded{result.first, result.second});
  return result;
}

}  // namespace tolvar::engine::inbox

#pragma once
// The first Inbox screen's state in the shared UI state: the rows of the
// last view (so a row command can check it still means the same song), the
// albums' songs and cover files, the wake-up of the "inbox" thread and the
// pending remove question. Its commands work on the engine's one Inbox
// state; the screen's lock is always taken before the engine's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/channel.h"
#include "base/error.h"
#include "engine/inbox/action_outcome.h"
#include "engine/inbox/inbox_state.h"
#include "ui/shell/area_event.h"

namespace tolvar::ui {

struct InboxScreenState {
  std::vector<std::pair<std::int64_t, std::string>> rows;  // (track id, file) of the last page
  std::string query;
  std::unordered_map<std::string, std::vector<std::int64_t>> album_tracks;
  std::unordered_map<std::string, std::pair<std::string, bool>> album_labels;  // (label, moved)
  std::unordered_map<std::uint64_t, std::pair<std::optional<std::string>, std::vector<std::string>>> cover_files;
  std::unordered_map<std::string, std::uint64_t> album_covers;
  std::uint64_t gen = 0;
  std::uint64_t cover_version = 0;
  std::uint32_t filter = 0;
};

using InboxWake = base::Channel<int>;

struct InboxArea {
  std::optional<std::string> inbox_folder;
  std::shared_ptr<engine::inbox::InboxState> engine = std::make_shared<engine::inbox::InboxState>();
  std::mutex screen_lock;
  InboxScreenState screen;
  std::mutex wake_lock;
  std::shared_ptr<InboxWake> wake_sender;
  std::mutex pending_lock;
  std::optional<std::vector<std::int64_t>> pending_removal;
  std::atomic<bool> removing{false};

  // The page view as JSON text, and the screen's rows renewed.
  std::string view(std::uint32_t filter, const std::string& query, std::int32_t selected,
                              std::uint64_t gen);
  std::vector<std::int64_t> album_track_ids(const std::string& key);
  // The album's detail with its cover key; null when no group has the key.
  nlohmann::ordered_json album(const std::string& key);

  void set_wake_sender(std::shared_ptr<InboxWake> sender);
  void wake();

  // Under `screen_lock`: rebuilds the page with the stored filter and query
  // and renews the rows (and the generation) when they changed.
  void refresh_rows_locked();
  // Takes `screen_lock` and checks the row address; "stale" when it no
  // longer names the song the page showed. The lock stays held on success.
  base::Result<std::unique_lock<std::mutex>> guard_row(std::uint64_t gen, std::int32_t row, std::int64_t id);
};

// Copies the Inbox folder in and registers the cover lookup of the albums.
void inbox_area_start(Areas& areas);

// {"kind", "text"}.
nlohmann::ordered_json outcome_json(const engine::inbox::InboxActionOutcome& outcome);

// The page's text of a JSON value: text that isn't UTF-8 is shown with U+FFFD.
std::string json_text(const nlohmann::ordered_json& value);

// Folders inside the Inbox only: the path cleaned of "." and ".." parts,
// compared with the Inbox folder cleaned the same way.
bool folder_inside_inbox(const std::string& path, const std::string& inbox);

// The `file_inbox` switch of ui.json; on when absent.
bool file_inbox_pref();

// Takes the call when its name is one of the screen's commands.
bool dispatch_inbox(Call call);

std::vector<UiEvent> inbox_events(const AreaEvent& event, const HandlerContext& context);

// The "inbox" thread: each wake-up reads the Inbox again and tells the page.
void inbox_thread_start(std::shared_ptr<Areas> areas);

}  // namespace tolvar::ui

#pragma once
// The Inbox actions that move music files: filing albums into the Library,
// settling parked duplicates, recycling unreadable files and returning
// Library songs to the Inbox. Each checks quickly under the state's lock,
// answers at once and leaves the file work to a thread of its own, which
// holds the file-write lock and reports through an engine event.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/inbox/action_outcome.h"
#include "engine/inbox/page.h"

namespace tolvar::engine::inbox {

InboxActionOutcome move_album_to_library(const InboxHandle& state, const std::string& key, bool confirmed);
InboxActionOutcome move_ready_to_library(const InboxHandle& state);
InboxActionOutcome move_picked_to_library(const InboxHandle& state, bool confirmed);
// `todo` 0 asks nothing.
InboxActionOutcome move_to_library(const InboxHandle& state, std::vector<std::int64_t> ids, std::string label,
                                   std::uint64_t todo);
std::optional<std::string> move_refusal();
std::string move_anyway_question(std::uint64_t count);

// The move's thread body: files the songs, reports, clears `move_running`.
void inbox_move_job(std::string db_path, std::string library, std::string inbox, std::vector<std::int64_t> ids,
                    std::string label, InboxHandle state);

struct DupeEntry {
  std::string label;
  std::string meta;
  bool kept = false;
  friend bool operator==(const DupeEntry&, const DupeEntry&) = default;
};

struct RowDetail {
  std::optional<std::string> status;
  std::optional<std::string> error_body;
  std::optional<bool> can_act;
  std::optional<std::vector<DupeEntry>> dupes;
  bool can_swap = false;
};

std::optional<RowDetail> inbox_row_detail(const InboxHandle& state, std::int64_t row);
std::string unreadable_text(const std::string& error);

// 0 keep both, 1 replace the Library copy, 2 and above recycle.
InboxActionOutcome resolve_duplicate(const InboxHandle& state, std::int64_t row, std::uint32_t action);
base::Result<std::string> run_duplicate_action(const std::string& db_path, const std::string& library,
                                               const std::string& inbox, std::uint32_t action,
                                               std::int64_t track_id, const std::string& path);
InboxActionOutcome recycle_unreadable(const InboxHandle& state, std::int64_t row);

struct ReturnOutcome {
  std::vector<std::string> problems;
  std::uint64_t moved = 0;
  std::uint64_t total = 0;
};
// Runs on the caller's thread, under the file-write lock; publishes
// InboxReturnEnded and answers (success, sentence).
std::pair<bool, std::string> return_to_inbox(const std::string& db_path, const std::string& library,
                                             const std::string& inbox, const std::vector<std::int64_t>& ids,
                                             const std::string& label);
std::pair<bool, std::string> return_outcome_text(const std::string& label, const ReturnOutcome& outcome);
base::Error return_stopped_outcome();

// A path shown from its folder's parent: "Library/…" or "Inbox/…".
std::string shown_from_parent(const std::string& path, const std::string& folder);

}  // namespace tolvar::engine::inbox

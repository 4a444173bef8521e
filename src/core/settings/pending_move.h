#pragma once
// The record of an unfinished move of the Inbox or Library folder, kept in
// view.json under "pending_move" from before the first file moves until the
// move is finished, so that a crash at any point can be settled at start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tolvar::core::settings {

enum class MovePhase : std::uint8_t { moving = 0, files_done = 1, saved = 2 };

struct PendingMove {
  std::filesystem::path from;
  std::filesystem::path to;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool place = false;  // true: the Library, false: the Inbox
  bool back = false;   // returns the files where an earlier move took them from
  MovePhase phase = MovePhase::moving;
  friend bool operator==(const PendingMove&, const PendingMove&) = default;
};

// The record's JSON object, members in the order written.
nlohmann::ordered_json pending_move_json(const PendingMove& move);
// Reads a stored value leniently; none when it can't be read.
std::optional<PendingMove> decode_pending_move(const nlohmann::json& value);

std::optional<PendingMove> read_pending_move();
// Writes the record, or null for none (null reads as no record).
base::Result<void> write_pending_move(const std::optional<PendingMove>& move);
// The recorded move's folders when it moves the Inbox.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> pending_inbox_move();
// Sets the phase to files_done and writes the record.
base::Result<void> mark_files_done(PendingMove move);

}  // namespace tolvar::core::settings

#pragma once
// Saving an Inbox song's typed names and filing it into the Library. The
// store worker gives no direct answer, so a watcher looks for the song's
// path to change, or for the worker's status line, for at most 90 s.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/inbox/action_outcome.h"
#include "engine/inbox/page.h"
#include "engine/worker_events.h"

namespace tolvar::engine::inbox {

struct SaveWatch {
  std::string path;
  std::optional<std::string> db_path;
  std::optional<std::filesystem::path> music_root;
  std::uint64_t generation = 0;
  std::int64_t track_id = -1;
  // How the watcher waits between looks; tests move a fake clock instead.
  std::function<void(std::chrono::milliseconds)> sleep;
};

InboxActionOutcome request_save_and_file(const InboxHandle& state, std::int64_t row, const std::string& title,
                                         const std::string& artist, const std::string& album);
// The thread body: publishes one InboxEnded, or nothing when overtaken.
void save_and_file_watch(SaveWatch watch);
// The sentence for the store worker's last status line, when it concerns a save.
std::optional<std::string> save_status_text(const SaveOutcomeNote& status);
base::Result<std::optional<std::string>> track_path_now(const std::string& db_path, std::int64_t track_id);
// The newest request's number.
std::uint64_t save_and_file_generation();

}  // namespace tolvar::engine::inbox

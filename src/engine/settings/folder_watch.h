#pragma once
// Watching the music folders: a song copied in is noticed without scanning
// everything. A copy raises many notices while it runs, so a file is handed
// on only once it has kept its size and modification time for a settle
// time. Also what counts as an audio file here and how a folder's audio
// files are listed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "engine/settings/start_steps.h"

namespace tolvar::engine::settings {

// A regular file's size and modification time (zero when unreadable).
struct FileSnapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanos = 0;
  bool operator==(const FileSnapshot&) const = default;
};

// A file waiting to settle: its last snapshot and when it last changed.
struct PendingFile {
  std::optional<FileSnapshot> snapshot;
  std::chrono::steady_clock::time_point last_change;
};
// Ordered component by component, as std::filesystem::path compares.
using PendingMap = std::map<std::filesystem::path, PendingFile>;

// An audio extension, and not hidden, not a write in progress, not in a
// folder Tolvar stays out of.
bool is_audio_file(const std::filesystem::path& path);

// Every audio file below the folder, sorted; links aren't followed and the
// folder's own "Duplicates" folder and protected folders are left out.
std::vector<std::filesystem::path> list_audio_files(const std::filesystem::path& folder);

// The regular file's snapshot (links followed); none for anything else.
std::optional<FileSnapshot> file_snapshot(const std::filesystem::path& path);

// Removes the files that kept their snapshot for `settle` and returns them
// sorted; a file that is gone is dropped without a word.
std::vector<std::filesystem::path> take_settled(PendingMap& pending, std::chrono::nanoseconds settle,
                                                std::chrono::steady_clock::time_point now);

// One running watch. Dropping it (or `stop`) ends the watch within a pass
// of at most 250 ms.
class FolderWatch {
 public:
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The settled audio files, one path a message; closed when the watch ends.
  base::Channel<std::filesystem::path>& settled() { return *settled_; }
  void stop();

  struct Parts;
  explicit FolderWatch(std::unique_ptr<Parts> parts, std::shared_ptr<base::Channel<std::filesystem::path>> settled);

 private:
  std::unique_ptr<Parts> parts_;
  std::shared_ptr<base::Channel<std::filesystem::path>> settled_;
};

// Watches the folder and everything below it. The files already there are
// handed on once too, after they settle.
base::Result<std::unique_ptr<FolderWatch>> start_folder_watch(const std::filesystem::path& folder,
                                                              std::chrono::nanoseconds settle);

// ---- forwarding settled files to the scan trigger

// The audio files present when a watch began, with their snapshots.
using WatchBaseline = std::map<std::filesystem::path, FileSnapshot>;
WatchBaseline watch_baseline(const std::filesystem::path& folder);

// Whether a settled file goes on to the scan trigger: every file does but
// one that was there, unchanged, when the watch began. (An album moved in
// keeps its old times, so a time test would miss it.) A file skipped once
// leaves the baseline: when it comes again it is new.
bool forward_settled(WatchBaseline& baseline, const std::filesystem::path& path);

// A watch whose settled files, filtered by `forward_settled`, go to `to`.
class FolderForward;
base::Result<std::shared_ptr<FolderForward>> start_folder_forward(const std::filesystem::path& folder,
                                                                  std::chrono::nanoseconds settle,
                                                                  base::Sender<std::string> to);

// The process's watched folders: each forwards into the one watch channel,
// whose thread asks for a scan after a quiet burst. Folders already watched
// keep their watch; the others stop. A folder that can't be watched is
// logged as "watch {folder}: {error}" and left out.
void set_folder_watches(const std::vector<std::filesystem::path>& folders);
// Stops every watch and the watch channel's thread.
void stop_folder_watches();
// The engine's start: the Inbox alone, until the music folders join it.
void watch_inbox(WatchState& state);
// The folders being watched right now.
std::vector<std::filesystem::path> watched_folders();

// How long a watched file must stay unchanged before it is handed on.
inline constexpr std::chrono::seconds kWatchSettle{2};

}  // namespace tolvar::engine::settings

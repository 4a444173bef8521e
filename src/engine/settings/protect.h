#pragma once
// Protecting a folder: the user names a folder Tolvar stays out of. Refused
// while the music folders are being moved, checked against the Inbox, the
// Library and the monitored folders, then added to the preference.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::engine::settings {

// A running move of the music folders.
class FolderMoveState {
 public:
  bool running() const {
    std::lock_guard lock(lock_);
    return running_;
  }
  void set_running(bool on) {
    std::lock_guard lock(lock_);
    running_ = on;
  }

 private:
  mutable std::mutex lock_;
  bool running_ = false;
};

// The settings screen's state that protecting a folder touches.
struct SettingsScreenState {
  std::mutex lock;
  std::string status;       // the status line of the settings view
  bool move_running = false;  // the screen started a folder move that hasn't ended
  std::shared_ptr<const FolderMoveState> move_job;
};

inline constexpr std::string_view kFolderMoveRunning = "A folder move is running. Try again once it finishes.";

// The refusal while the music folders are being moved; none otherwise.
std::optional<std::string> folder_move_refusal(SettingsScreenState& state);

// Protects the folder: the status text (which also becomes the status line),
// or the move-running refusal as the error, leaving the status line alone.
base::Result<std::string> protect_folder_save(SettingsScreenState& state, const std::filesystem::path& folder);

// Why the folder can't be protected; none when it can. An empty Inbox or
// Library (settings unreadable) isn't checked against.
std::optional<std::string> validate_protected_folder(const std::filesystem::path& folder,
                                                     const std::filesystem::path& inbox,
                                                     const std::filesystem::path& library,
                                                     const std::vector<std::filesystem::path>& monitored);

// Adds the folder to the protected list unless a listed folder holds it, and
// saves the list; the folder stays protected for this run even when that fails.
base::Result<void> protect_folder_add(const std::filesystem::path& folder);

struct FolderSettings {
  std::filesystem::path inbox;
  std::filesystem::path library;
};
// The Inbox and Library of the recorded data folder's settings; both empty
// when the settings can't be read.
FolderSettings folder_settings();

// The monitored music folders (preference `music_folders`).
std::vector<std::filesystem::path> music_folders();

}  // namespace tolvar::engine::settings

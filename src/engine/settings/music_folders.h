#pragma once
// The monitored music folders the user adds in Settings besides the Inbox
// and Library: the list in view.json, the checks before a folder is added,
// its removal with its songs, the survey that counts a folder's music, and
// the watching of the Inbox and the monitored folders.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/events.h"
#include "engine/settings/screen_state.h"

namespace tolvar::engine::settings {

// The stored folders that don't lie in a protected folder, in the order added.
std::vector<std::filesystem::path> music_folders();
// Notes and writes the list.
base::Result<void> save_music_folders(const std::vector<std::filesystem::path>& folders);

struct FolderSurvey {
  std::uint64_t audio_files = 0;
  bool cut_short = false;        // the time budget ran out first
  bool holds_protected = false;  // it lies in, is, or holds a protected folder
  friend bool operator==(const FolderSurvey&, const FolderSurvey&) = default;
};
// Counts the audio files under the folder within the budget (on the clock
// seam), noticing protected folders inside it. Links are not followed.
FolderSurvey survey_folder(const std::filesystem::path& folder, std::chrono::nanoseconds budget, bool stop_at_protected);

// Why the folder can't be monitored; none when it can. `existing`: the
// engine's roots, then the monitored folders.
std::optional<std::string> check_music_folder(const std::filesystem::path& folder,
                                              const std::vector<std::filesystem::path>& existing);
// "settings_add_folder": the answer text.
std::string add_music_folder(const std::filesystem::path& folder);
// "settings_ask_remove_folder": the question, or "That folder isn't in the list any more."
base::Result<std::string> ask_remove_music_folder(const std::string& folder);
// "settings_remove_folder": the answer (also the screen's folders note); the
// songs are forgotten on a thread of their own, which publishes FolderRemoved.
base::Result<std::string> remove_music_folder(SettingsScreenState& state, const std::string& folder);

// "settings_load_hidden": reads the hidden songs on a thread of its own and
// publishes HiddenFiles with them, the note and the clean-slate moves left.
void load_hidden_files(std::string note = {});
// "settings_bring_back": takes the song (none: every hidden song) off the
// hidden list, then loads the list again with the answer as its note.
void bring_back_hidden(const std::optional<std::string>& key);

// Starts watching the Inbox and the monitored folders afresh.
void rewatch();
// Stops every watcher until the next rewatch.
void stop_watching();
// The "watch_folders" switch: noted, written, then watching follows it.
void set_watch_folders(bool on);

// One of the on/off settings kept in view.json beside the folders:
// "auto_update", "share_songs", "lyrics_online", "community_galaxy" or
// "watch_folders". Noted, written and logged; each key's extra effect follows.
void set_folder_switch(std::string_view key, bool on);

// A hidden song as the Settings page lists it.
HiddenSong hidden_file_item(const std::string& path);

namespace detail {
void reset_music_folders_for_tests();
}

}  // namespace tolvar::engine::settings

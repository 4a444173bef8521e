#pragma once
// What the Settings screen shows besides the stored settings: the answers,
// notes and flags that its commands and the settings' background work leave
// for the page, all behind one lock. The page reads them each time it is
// built; a thread that fails while holding the lock leaves it usable.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/events.h"

namespace tolvar::engine::settings {

struct SettingsScreenState {
  std::mutex lock;
  std::string folders_note;    // the last answer about the music folders
  std::string protected_note;  // the last answer about the protected folders
  std::vector<HiddenSong> hidden;
  std::string hidden_note;
  std::int32_t unslate = 0;  // clean-slate moves the unslate action can still take back
  std::string unslate_note;
  std::string scan_note;
  std::string place_note_1;  // the Inbox's
  std::string place_note_2;  // the Library's
  std::string reprocess_note;
  std::string reprocess_claim;
  std::string reset_note;
  bool reset_busy = false;
  std::string update_status;
  bool update_checking = false;
  std::int32_t place_moving = -1;  // the place whose folder is moving; -1 none
  bool place_busy = false;         // a folder change is claimed, as the engine last said
};

inline constexpr std::string_view kFolderMoveRunning = "A folder move is running. Try again once it finishes.";

// The refusal while a folder move is claimed, recorded or running; none otherwise.
std::optional<std::string> protect_folder_check(SettingsScreenState& state);

}  // namespace tolvar::engine::settings

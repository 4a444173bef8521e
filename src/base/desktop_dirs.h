#pragma once
// Where the desktop keeps the user's folders, and where this program lies.

#include <filesystem>
#include <optional>

#include "base/env.h"

namespace tolvar::base {

// HOME, when set to an absolute path.
std::optional<std::filesystem::path> home_dir(const Env& env);

// The per-user data folder: XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir(const Env& env);

// The user's music folder as the desktop's user-dirs.dirs names it; none when
// it names none, or names the home folder itself (which means "not set").
std::optional<std::filesystem::path> user_music_dir(const Env& env);

// Tolvar's data folder: TOLVAR_DATA as given when set, else the per-user data
// folder joined with "Tolvar".
std::optional<std::filesystem::path> data_folder(const Env& env);

// The folder holding the running executable.
std::optional<std::filesystem::path> program_folder();

}  // namespace tolvar::base

#pragma once
// Where the desktop keeps the user's folders, and where this program lies.

#include <filesystem>
#include <optional>

#include "base/env.h"
#include "base/error.h"

namespace tolvar::base {

// HOME, when set to an absolute path.
std::optional<std::filesystem::path> home_dir(const Env& env);

// The per-user data folder: XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<std::filesystem::path> user_data_dir(const Env& env);

// The user's music folder as the desktop's user-dirs.dirs names it; none when
// it names none, or names the home folder itself (which means "not set").
std::optional<std::filesystem::path> user_music_dir(const Env& env);

// Tolvar's data folder: TOLVAR_DATA as given when set and not empty, else
// the per-user data folder joined with "Tolvar". An empty TOLVAR_DATA counts
// as unset: taken as given it would put the lock, the crash notes and the log
// in whatever folder the program was started from.
std::optional<std::filesystem::path> data_folder(const Env& env);

// Makes sure the data folder is there: created owner-only (it holds service
// keys and account tokens), missing parents with the usual mode; an existing
// folder, or a link to one, is left as it is. A regular file, a broken link
// or anything else that isn't a folder is refused and nothing is created.
Result<void> create_data_folder(const std::filesystem::path& data);

// The folder holding the running executable.
std::optional<std::filesystem::path> program_folder();

}  // namespace tolvar::base

#pragma once
// The running engine's places: the library database, the Inbox and the
// folders it watches, the Inbox's and Library's folders as the write guard
// sees them, and the scan that runs shortly after every start.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/settings/pending_move.h"
#include "engine/settings/settings_file.h"

namespace tolvar::engine::settings {

// The data folder as the engine finds it; "no data dir" when there is none.
base::Result<std::filesystem::path> data_dir_required();

// The library database, only while something exists at that path.
std::optional<std::filesystem::path> store_path();
void set_store_path(std::optional<std::filesystem::path> path);
// Replaces the Inbox and the engine's roots, then watches afresh.
void set_engine_roots(std::optional<std::filesystem::path> inbox, std::vector<std::filesystem::path> roots);
// Copies of the Inbox and the roots as last set.
std::optional<std::filesystem::path> engine_inbox();
std::vector<std::filesystem::path> engine_roots();

struct MusicRoots {
  std::filesystem::path first;
  std::filesystem::path second;
  std::vector<std::filesystem::path> roots;  // both, then every monitored folder as stored
};
MusicRoots music_roots(const std::filesystem::path& first, const std::filesystem::path& second);

// Sets the Inbox and Library folders in the settings record and saves it.
base::Result<void> swap_places(const std::filesystem::path& inbox, const std::filesystem::path& library,
                               Paths settings);

// A place's folder with the folders of an unfinished move of that place.
std::vector<std::filesystem::path> place_roots(const std::filesystem::path& folder, bool library);
// Hands the Inbox's roots (with `extra`) to the file transfer and the write
// guard's managed roots, the Library's to its excluded roots, and records both.
void set_engine_places(const std::filesystem::path& inbox, const std::filesystem::path& library,
                       const std::optional<std::filesystem::path>& extra);
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> engine_places();

// Album folders among the library's songs under the folder but none of `nested`.
std::uint64_t albums_under_folder(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& nested);
// Distinct album folders of the songs (a disc folder counts as its parent).
std::uint64_t count_albums(const std::vector<std::string>& paths);

// Whether the recorded unfinished move blocks the asked change: only a move
// of the same place to the record's current target may go on.
bool pending_move_blocks(bool asked_move, bool library, const std::filesystem::path& folder,
                         const core::settings::PendingMove& record);

// Asks for a scan shortly after the start, on thread "tolvar-scan-on-start".
bool start_scan_at_start();
void set_scan_on_start();
bool take_scan_on_start();

// How the scan at start waits its two seconds; tests step past it.
using ScanDelay = std::function<void(std::chrono::milliseconds)>;
void set_scan_delay_for_tests(ScanDelay delay);

namespace detail {
void reset_places_for_tests();
}

}  // namespace tolvar::engine::settings

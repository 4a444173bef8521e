#pragma once
// What a music file says on its own: its tag entries are noted per song in
// `mutant_tag` (what the To Do checks, the tag stage's hints and filing's
// names read), and exactly what was read last is kept in `mutant_capture`,
// so a later capture can tell a file changed outside the program from a
// value the user edited here.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::todo {

// The capture row that says which reader made it; a capture without it was
// made by an older reader.
inline constexpr std::string_view kReaderMarkKey = "\x01reader";
inline constexpr std::string_view kReaderMarkValue = "3";

// A file's tag entries, key and value, in file order: one entry per key,
// the values of a key read several times joined by NUL characters. Empty
// when the file has none or can't be read.
std::vector<std::pair<std::string, std::string>> read_raw_tags(const std::filesystem::path& path);

// The whole capture of one file; the number of noted rows that changed.
base::Result<std::int64_t> capture_file_tags(core::store::Store& store, std::int64_t track_id,
                                             const std::filesystem::path& path);

// Each song that has no noted values yet, in order; a file that fails is
// named on standard error and skipped. Fails only when the store can't be read.
base::Result<std::int64_t> capture_track_file_tags(core::store::Store& store, std::span<const std::int64_t> track_ids);

// Songs never captured, lowest ids first, at most `limit`.
base::Result<std::int64_t> capture_missing(core::store::Store& store, std::int64_t limit);
// `capture_missing` with 2000: the scan's catching up on older songs.
base::Result<std::int64_t> capture_all_missing(core::store::Store& store);

// MP3 songs captured by an older reader, captured again; at most `limit`.
base::Result<std::int64_t> recapture_outdated(core::store::Store& store, std::int64_t limit);

// Every song in status 'new'; a file that fails is named on standard error.
// The number of noted rows that changed.
base::Result<std::int64_t> capture_new_file_tags(core::store::Store& store);

}  // namespace tolvar::meta::todo

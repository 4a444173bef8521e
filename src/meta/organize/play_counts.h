#pragma once
// The library's play counts written into music files, where other players
// read them: the ID3v2 play counter "PCNT" of MPEG files and the Vorbis
// comment "PLAYCOUNT" of FLAC and Ogg files. A count already in a file is
// never lowered, a file is written at most once a day, and the file is
// replaced only after its working copy showed that nothing but the play
// count changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

inline constexpr std::string_view kPlaycountTable =
    "CREATE TABLE IF NOT EXISTS playcount_file (\n"
    "            track_id   INTEGER PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,\n"
    "            want       INTEGER NOT NULL,   -- the value to write\n"
    "            written    INTEGER,            -- the value last written (or found already higher in the file)\n"
    "            written_at INTEGER             -- unix s of that write (once a day per file)\n"
    "        );";

// The counter bytes of a PCNT frame: big-endian, at least 4 bytes.
std::string pcnt_bytes(std::uint64_t count);

struct PlayCountWritten {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

// Written (the file's new size and time), or none when nothing needed
// writing (the file holds as much already, or its format has no counter).
base::Result<std::optional<PlayCountWritten>> write_play_count(const std::filesystem::path& path,
                                                               std::uint64_t want);
base::Result<std::optional<std::uint64_t>> read_play_count(const std::filesystem::path& path);

struct PlayCountSnapshot {
  std::vector<std::string> texts;
  std::vector<std::string> pictures;
  std::uint64_t length_ms = 0;
};
base::Result<PlayCountSnapshot> play_count_snapshot(const std::filesystem::path& path);
base::Result<void> verify_play_count(const PlayCountSnapshot& before, const std::filesystem::path& copy,
                                     const std::filesystem::path& shown, std::uint64_t want);

struct PassCounts {
  std::uint64_t written = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const PassCounts&, const PassCounts&) = default;
};
// Writing into files is off or the device is hands-off: nothing was read.
struct SwitchedOff {
  friend bool operator==(const SwitchedOff&, const SwitchedOff&) = default;
};
using PassResult = std::variant<PassCounts, SwitchedOff>;

base::Result<std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>> pending_play_counts(
    core::store::Store& store, std::int64_t now, std::int64_t batch);
base::Result<PassResult> write_play_counts(core::store::Store& store, std::int64_t now, std::int64_t batch,
                                           std::optional<std::int64_t> leave_out = {});

// The user's own Last.fm play count of the track, as stored.
base::Result<std::optional<std::uint64_t>> lastfm_user_playcount(core::store::Store& store, std::int64_t track_id);

// A count as written in decimal: an optional "+", then digits only.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace tolvar::meta::organize

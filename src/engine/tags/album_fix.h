#pragma once
// The album fix: which songs of the release an album was identified as are
// in the library and which are not, the album panel's note on it, and the
// request a fixing plugin is handed. Reads the library only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::tags {

// One track of the chosen release, in the release's order.
struct FixTrack {
  std::int64_t n = 0;
  std::int64_t disc = 0;
  std::string title;
  // Whole seconds, rounded; 0 when the release gives no length.
  std::int64_t duration = 0;
  bool have = false;
  friend bool operator==(const FixTrack&, const FixTrack&) = default;
};

struct AlbumFixPlan {
  std::string release_id;
  std::vector<FixTrack> tracks;
  // Never 0: an album that lacks nothing has no plan.
  std::size_t missing = 0;
};

// The track as the request's JSON object ("n", "disc", "title", "duration", "have").
nlohmann::ordered_json fix_track_json(const FixTrack& track);

std::optional<AlbumFixPlan> album_fix_plan(core::store::Store& store, std::span<const std::int64_t> track_ids);

// "{} missing", "might be incomplete" or empty, from the library's own store.
std::string album_fix_note(std::span<const std::int64_t> track_ids);
// The same from the store at `db` (none: no library set up).
std::string album_fix_note_at(const std::optional<std::filesystem::path>& db,
                              std::span<const std::int64_t> track_ids);

// The request for a fixing plugin; none when nothing is missing or no plan
// can be made.
std::optional<nlohmann::ordered_json> fix_album(std::span<const std::int64_t> track_ids, const std::string& artist,
                                                const std::string& album, std::optional<std::int64_t> year);
std::optional<nlohmann::ordered_json> fix_album_at(const std::optional<std::filesystem::path>& db,
                                                   std::span<const std::int64_t> track_ids,
                                                   const std::string& artist, const std::string& album,
                                                   std::optional<std::int64_t> year);

}  // namespace tolvar::engine::tags

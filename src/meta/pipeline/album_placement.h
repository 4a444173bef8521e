#pragma once
// Songs are filed one album per folder, and a folder of songs is best placed
// on one release: which folder is a song's album folder (disc folders such as
// "CD2" belong to the album above), whether a file names its own recording,
// a release's recordings kept for one pass, and the re-placing of a folder's
// earlier songs once the folder's release is settled.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "meta/services/musicbrainz_records.h"

namespace tolvar::base {
class Env;
}
namespace tolvar::core::store {
class Store;
}
namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::pipeline {

// The folder holding the file, or the one above when the file's folder is a
// disc folder ("cd", "disc" or "disk" and digits); none for a bare name.
std::optional<std::filesystem::path> album_folder(const std::filesystem::path& path);

// TOLVAR_ALBUM_LOOKUPS unset, or anything but exactly "0".
bool album_lookups_on(const base::Env& env);
bool album_lookups_on();

// A pinned recording, or a 36-character "musicbrainz_trackid" in the file.
base::Result<bool> has_recording_hint(core::store::Store& store, std::int64_t track_id);
// The song's own hint names a recording other than `recording_id` (ASCII
// case ignored); false without a hint.
base::Result<bool> file_recording_hint(core::store::Store& store, std::int64_t track_id,
                                       std::string_view recording_id);

// One release's recordings by id, for one pass. A failed fetch is kept as
// an empty map, so the release isn't asked for again in the pass.
struct ReleaseRecordingsMemo {
  std::optional<std::string> release_id;
  std::map<std::string, nlohmann::json> recordings;
};
// The recording as the release lists it; valid until the memo changes.
const nlohmann::json* release_recordings_cached(ReleaseRecordingsMemo& memo, const services::HttpClient& client,
                                               std::string_view release_id, std::string_view recording_id);

// Release ids of songs identified during a pass, by album folder.
using FolderReleases = std::map<std::filesystem::path, std::vector<std::string>>;
// The id seen most often in the folder, counting only ids seen twice or more;
// ties to the smallest id.
std::optional<std::string> folder_release(const FolderReleases& releases, const std::filesystem::path& folder);

struct PlacementRow {
  std::int64_t id = 0;
  std::string path;
  std::string fingerprint;
  double duration_s = 0;
  std::string mb_recording_id;
};

// The folder's other songs that were tagged on another release and fit the
// folder's release, each with its match there.
base::Result<std::vector<std::pair<PlacementRow, services::RecordingMatch>>> place_on_folder_release(
    core::store::Store& store, const std::filesystem::path& folder, const std::vector<std::int64_t>& album_ids,
    const nlohmann::json& release);

}  // namespace tolvar::meta::pipeline

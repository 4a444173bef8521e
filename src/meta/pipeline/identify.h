#pragma once
// Which MusicBrainz recording a fingerprinted song is, and on which release:
// a recording the user pinned, else AcoustID's results checked against the
// catalogue, else a catalogue search by the file's own tags. A song is never
// left in an error state: failed lookups wait for a retry, a song nothing
// matches becomes unidentified, a song identified before keeps its identity.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "core/store/records.h"
#include "meta/pipeline/album_placement.h"
#include "meta/services/musicbrainz_records.h"

namespace tolvar::meta::services {
class HttpClient;
}

namespace tolvar::meta::pipeline {

class Pipeline;

// What the file itself says.
struct TrackHints {
  std::optional<double> duration;
  std::optional<std::string> artist;
  std::optional<std::string> title;
  std::optional<std::string> album;
  std::optional<std::string> recording_id;  // lower-cased, 36 characters
  friend bool operator==(const TrackHints&, const TrackHints&) = default;
};

struct RecordingCandidate {
  std::string recording_id;
  std::string title;
  std::uint32_t score = 0;
  std::string detail;
  friend bool operator==(const RecordingCandidate&, const RecordingCandidate&) = default;
};

// Starts a pass: forgets the pass's memos and puts songs whose retry is due
// back into the queue.
base::Result<void> release_due_retries(Pipeline& p);
base::Result<std::vector<core::store::ToIdentify>> tracks_to_identify(Pipeline& p);
// A match for the tag stage, or none; only store failures are errors.
base::Result<std::optional<services::RecordingMatch>> identify_track(Pipeline& p,
                                                                     const core::store::ToIdentify& row);
base::Result<void> identify_failed(Pipeline& p, std::int64_t track_id);

base::Result<std::optional<services::RecordingMatch>> lookup_recording(
    const services::HttpClient& client, const std::optional<std::string>& acoustid_key, std::string_view fingerprint,
    double duration, const TrackHints& hints, const std::optional<std::string>& folder_release_id, Pipeline& p,
    bool musicbrainz_on);
std::optional<services::RecordingMatch> recording_in_release(Pipeline& p, std::string_view release_id,
                                                             std::string_view recording_id);
base::Result<std::vector<services::RecordingMatch>> recording_search(const services::HttpClient& client,
                                                                     const TrackHints& hints);

std::string lucene_escape(std::string_view text);
bool loosely_same(const std::optional<std::string>& a, const std::optional<std::string>& b);
TrackHints file_tag_hints(const std::filesystem::path& path);

base::Result<std::vector<RecordingCandidate>> recording_candidates(Pipeline& p, std::int64_t track_id,
                                                                   std::size_t limit);

// The album placement of a settled folder, while MusicBrainz lookups are on.
base::Result<std::vector<std::pair<PlacementRow, services::RecordingMatch>>> numbering_hints(
    Pipeline& p, const std::filesystem::path& folder, const std::vector<std::int64_t>& album_ids,
    const nlohmann::json& release);

}  // namespace tolvar::meta::pipeline

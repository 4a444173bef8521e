#pragma once
// Whether a MusicBrainz release holds an album's songs and which of its
// tracks each song is; which release search to make for an album and how to
// rank what it found. Pure functions of release answers and song records:
// no store, no network, never failing; mistyped members read as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "meta/services/musicbrainz_records.h"
#include "meta/tags/file_numbering.h"

namespace tolvar::meta::pipeline {

// One track of a release, media flattened in order.
struct TrackEntry {
  std::int64_t medium = 0;
  std::int64_t position = 0;
  const nlohmann::json* track = nullptr;
};

using services::RecordingMatch;
using tags::FileNumbering;

// One slot per song: the release track matched to it, no track twice.
std::vector<std::optional<TrackEntry>> match_media_tracks(const std::vector<RecordingMatch>& songs,
                                                          const std::vector<FileNumbering>& numbering,
                                                          const nlohmann::json& release);
std::vector<const nlohmann::json*> media_fit(const std::vector<RecordingMatch>& songs,
                                             const std::vector<FileNumbering>& numbering,
                                             const nlohmann::json& release);

struct ReleaseFit {
  std::size_t placed = 0;  // matched where the file's own numbers say
  std::size_t found = 0;   // matched at all
  friend bool operator==(const ReleaseFit&, const ReleaseFit&) = default;
};
ReleaseFit release_fit(const std::vector<RecordingMatch>& songs, const std::vector<FileNumbering>& numbering,
                       const nlohmann::json& release);

// Every file states a track total, and the release's media agree with them.
bool totals_fit_release(const std::vector<FileNumbering>& numbering, const nlohmann::json& release);

// The recording on `target` that stands for `recording_id` of `source`.
std::optional<std::string> find_recording_in_media(const nlohmann::json& target, const nlohmann::json& source,
                                                   std::string_view recording_id);

bool loose_title_other_number(const RecordingMatch& song, const FileNumbering& file);
bool file_album_differs(const RecordingMatch& song, const std::optional<std::string>& file_album);

struct AlbumSearch {
  std::string title;
  std::optional<std::string> artist;
  bool various = false;
  friend bool operator==(const AlbumSearch&, const AlbumSearch&) = default;
};
std::optional<AlbumSearch> album_search_terms(const std::vector<RecordingMatch>& songs,
                                              const std::vector<FileNumbering>& numbering);

// At most three release ids of the search answer, best first.
std::vector<std::string> sort_releases(const nlohmann::json& answer, std::string_view album_title,
                                       const std::optional<std::string>& album_artist, bool various);

}  // namespace tolvar::meta::pipeline

#pragma once
// The client of Last.fm's web interface: one paced call per method, the
// service's in-answer errors turned into failures, and "not found" answers
// turned into no data, so a song Last.fm doesn't know is never retried.
// Stateless; callers without a key don't call it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/pipeline/tag_rows.h"

namespace tolvar::meta::services {

class HttpClient;

inline constexpr std::chrono::nanoseconds kLastfmSpacing = std::chrono::milliseconds(250);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// One interface method. An answer carrying a text "message" and a numeric
// "error" fails with "last.fm {method}: {message}".
base::Result<nlohmann::json> lastfm_call(const HttpClient& client, std::string_view key, std::string_view method,
                                         const QueryPairs& pairs);

// "track.getinfo"; null when Last.fm doesn't know the track.
base::Result<nlohmann::json> lastfm_track_info(const HttpClient& client, std::string_view key,
                                               std::string_view artist, std::string_view title);
// "album.getinfo" for the level "release-group", else "artist.getinfo" (the
// album unused); null when not found.
base::Result<nlohmann::json> lastfm_entity_info(const HttpClient& client, std::string_view key,
                                                std::string_view level, std::string_view artist,
                                                std::string_view album);
// The top tags at a level ("release-group": album, "recording": track, any
// other: artist); empty when not found.
base::Result<std::vector<pipeline::TagRow>> lastfm_fetch_top_tags(const HttpClient& client, std::string_view key,
                                                                  std::string_view level, std::string_view artist,
                                                                  std::string_view second);

// Appends the answer's tags counted at least 5, as the service spells them.
void read_lastfm_top_tags(const nlohmann::json& answer, std::string_view level, std::vector<pipeline::TagRow>& rows);

struct LastfmTrackInfo {
  std::optional<std::int64_t> listeners;
  std::optional<std::int64_t> playcount;
  std::optional<std::string> name;   // trimmed, never empty
  std::optional<std::string> album;  // trimmed, never empty
  friend bool operator==(const LastfmTrackInfo&, const LastfmTrackInfo&) = default;
};

// None when the answer has no "track".
std::optional<LastfmTrackInfo> parse_lastfm_track_info(const nlohmann::json& answer);

// A signed 64-bit count from a JSON integer or a text of digits with an
// optional sign; anything else (fractions, blanks, separators, overflow) none.
std::optional<std::int64_t> lastfm_count(const nlohmann::json& value);

// The cover search's album lookup: the answer as it came, unchecked.
struct LastfmAlbumLookup {
  bool asked = false;                   // false without a key
  std::shared_ptr<const nlohmann::json> answer;  // none when the fetch failed
};
LastfmAlbumLookup lastfm_album_lookup(const HttpClient& client, const std::optional<std::string>& key,
                                      std::string_view artist, std::string_view album);

}  // namespace tolvar::meta::services

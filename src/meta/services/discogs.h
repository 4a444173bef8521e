#pragma once
// The client of the Discogs database: an album for a song, the first hit for
// an album, one cover candidate, and photos of a few releases. Every request
// is a paced GET through `http_get` carrying the Authorization value; without
// credentials callers don't ask Discogs at all. Nothing is cached here.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/covers/cover_candidate.h"
#include "meta/covers/release_photo.h"

namespace tolvar::base {
class KeyLookup;
}

namespace tolvar::meta::services {

class HttpClient;

inline constexpr std::chrono::nanoseconds kDiscogsSpacing = std::chrono::nanoseconds(1'050'000'000);

// "Discogs token={}" from DISCOGS_TOKEN, else "Discogs key={}, secret={}" when
// both DISCOGS_KEY and DISCOGS_SECRET are set, else none. The value is a
// secret: it goes into the request header and nowhere else.
std::optional<std::string> discogs_auth(const base::KeyLookup& keys);
std::optional<std::string> discogs_auth();

// The album part of a Discogs title: what follows the first " - ", trimmed.
std::string discogs_title(std::string_view title);

// GET of the client's Discogs base, "/" and `path`, as JSON.
base::Result<nlohmann::json> discogs_get(const HttpClient& client, std::string_view auth, std::string_view path);

// The album a song is on, masters searched before releases; singles named
// like the song are passed over when something else is found.
base::Result<std::optional<std::string>> discogs_album_for_track(const HttpClient& client, std::string_view auth,
                                                                 std::string_view artist, std::string_view title);

// The first search hit for an album, masters before releases.
base::Result<std::optional<nlohmann::json>> discogs_album_hit(const HttpClient& client, std::string_view auth,
                                                              std::string_view artist, std::string_view album);

// At most one cover: the first primary image (else the first image) of the
// first master, else of the first release.
base::Result<std::vector<covers::CoverCandidate>> discogs_cover_search(const HttpClient& client,
                                                                      std::string_view auth,
                                                                      std::string_view artist,
                                                                      std::string_view album);

struct DiscogsAlbum {
  std::string artist;
  std::string title;
  std::optional<std::string> release_id;
  std::optional<std::string> master_id;
};

// The first release id of a search in one format ("Vinyl" or "CD"); a failed
// request gives none.
std::optional<std::string> discogs_release_id(const HttpClient& client, std::string_view auth,
                                              const DiscogsAlbum& album, std::string_view format);

// Photos of up to three releases of the album, each picture once. A release
// that can't be fetched adds "discogs release {}: no answer" to `notes`.
std::vector<covers::ReleasePhoto> discogs_release_photos(const HttpClient& client, std::string_view auth,
                                                         const DiscogsAlbum& album, bool vinyl_only,
                                                         std::vector<std::string>& notes);

}  // namespace tolvar::meta::services

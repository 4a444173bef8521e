#pragma once
// The Cover Art Archive client and the cover search's other source steps
// (sibling releases on MusicBrainz, a Discogs cover). A source step never
// fails: it is not asked, gives a note, or gives its result.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/covers/cover_candidate.h"

namespace tolvar::meta::services {

class HttpClient;

inline constexpr std::chrono::nanoseconds kCoverArtSpacing = std::chrono::milliseconds(200);

// What the cover search knows of an album.
struct CoverAlbum {
  std::optional<std::string> release_id;
  std::optional<std::string> release_group_id;
  std::string artist;
  std::string album;
};

// The archive steps give their candidates and their note together.
struct CaaImages {
  std::vector<covers::CoverCandidate> candidates;
  std::optional<std::string> note;
};

template <class T>
struct SourceOutcome {
  bool asked = false;
  std::optional<T> result;
  std::optional<std::string> note;
};

// The archive's answer for "release/{id}" or "release-group/{id}"; every
// failure, a 404 included, gives none.
std::shared_ptr<const nlohmann::json> fetch_cover_art_archive(const HttpClient& client, std::string_view path);

CaaImages caa_images(const HttpClient& client, std::string_view path, bool group);
std::vector<covers::CoverCandidate> read_caa_images(const nlohmann::json& answer, bool group);

// "none" for a 404, else the failure and its causes cut to 160 characters.
std::string caa_failure_note(const base::Error& failure);

SourceOutcome<CaaImages> caa_release_source(const CoverAlbum& album, const HttpClient& client);
SourceOutcome<CaaImages> caa_release_group_source(const CoverAlbum& album, const HttpClient& client);
// The group's releases (up to 100), for sibling covers.
SourceOutcome<std::shared_ptr<const nlohmann::json>> musicbrainz_siblings_source(const CoverAlbum& album,
                                                                                 const HttpClient& client);
SourceOutcome<std::vector<covers::CoverCandidate>> discogs_source(const HttpClient& client,
                                                                  const std::optional<std::string>& auth,
                                                                  std::string_view artist, std::string_view album);

}  // namespace tolvar::meta::services

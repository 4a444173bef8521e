#include "meta/services/discogs.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/service_keys.h"
#include "base/text.h"
#include "meta/services/http_client.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

constexpr std::string_view kTypes[] = {"master", "release"};

const json& results_of(const json& answer) {
  static const json empty = json::array();
  if (!answer.is_object()) return empty;
  auto it = answer.find("results");
  return it != answer.end() && it->is_array() ? *it : empty;
}

// A Discogs id: a non-negative integer.
std::optional<std::uint64_t> id_member(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

struct TrackHit {
  std::string album;
  bool single_like = false;
};

bool ascii_fold_equal(std::string_view a, std::string_view b) { return base::ascii_iequal(a, b); }

std::optional<TrackHit> track_hit(const json& entry, std::string_view song_title) {
  if (!entry.is_object()) return std::nullopt;
  auto title = entry.find("title");
  if (title == entry.end() || !title->is_string()) return std::nullopt;
  TrackHit hit{discogs_title(title->get_ref<const std::string&>()), false};
  if (hit.album.empty()) return std::nullopt;
  if (auto format = entry.find("format"); format != entry.end() && format->is_array()) {
    for (const auto& f : *format) {
      if (f.is_string() && (f.get_ref<const std::string&>() == "Single" ||
                            f.get_ref<const std::string&>() == "Maxi-Single")) {
        hit.single_like = true;
      }
    }
  }
  if (!hit.single_like) hit.single_like = ascii_fold_equal(hit.album, base::trim_white_space(song_title));
  return hit;
}

}  // namespace

std::optional<std::string> discogs_auth(const base::KeyLookup& keys) {
  if (auto token = keys.get("DISCOGS_TOKEN")) return fmt::format("Discogs token={}", *token);
  auto key = keys.get("DISCOGS_KEY");
  auto secret = keys.get("DISCOGS_SECRET");
  if (key && secret) return fmt::format("Discogs key={}, secret={}", *key, *secret);
  return std::nullopt;
}

std::optional<std::string> discogs_auth() { return discogs_auth(base::KeyLookup::for_process()); }

std::string discogs_title(std::string_view title) {
  const auto sep = title.find(" - ");
  if (sep != std::string_view::npos) title.remove_prefix(sep + 3);
  return std::string(base::trim_white_space(title));
}

base::Result<json> discogs_get(const HttpClient& client, std::string_view auth, std::string_view path) {
  std::string_view base = client.discogs_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return http_get(client, kDiscogsHost, fmt::format("{}/{}", base, path), kDiscogsSpacing,
                  {{"Authorization", std::string(auth)}});
}

base::Result<std::optional<std::string>> discogs_album_for_track(const HttpClient& client, std::string_view auth,
                                                                 std::string_view artist, std::string_view title) {
  for (const auto type : kTypes) {
    const json answer = TRY(discogs_get(client, auth,
                                        fmt::format("database/search?artist={}&track={}&type={}&per_page=10",
                                                    percent_encode(artist), percent_encode(title), type)));
    std::vector<TrackHit> hits;
    for (const auto& entry : results_of(answer)) {
      if (auto hit = track_hit(entry, title)) hits.push_back(std::move(*hit));
    }
    if (hits.empty()) continue;
    auto album = std::find_if(hits.begin(), hits.end(), [](const TrackHit& h) { return !h.single_like; });
    return std::optional<std::string>(album != hits.end() ? album->album : hits.front().album);
  }
  return std::optional<std::string>();
}

base::Result<std::optional<json>> discogs_album_hit(const HttpClient& client, std::string_view auth,
                                                    std::string_view artist, std::string_view album) {
  const std::string master = fmt::format("database/search?artist={}&release_title={}&type=master&per_page=5",
                                         percent_encode(artist), percent_encode(album));
  json answer = TRY(discogs_get(client, auth, master));
  if (results_of(answer).empty()) {
    std::string release = master;
    for (std::size_t at = release.find("type=master"); at != std::string::npos;
         at = release.find("type=master", at)) {
      release.replace(at, 11, "type=release");
    }
    answer = TRY(discogs_get(client, auth, release));
  }
  const json& results = results_of(answer);
  if (results.empty()) return std::optional<json>();
  return std::optional<json>(results.front());
}

base::Result<std::vector<covers::CoverCandidate>> discogs_cover_search(const HttpClient& client,
                                                                      std::string_view auth,
                                                                      std::string_view artist,
                                                                      std::string_view album) {
  for (const auto type : kTypes) {
    const json answer =
        TRY(discogs_get(client, auth,
                        fmt::format("database/search?artist={}&release_title={}&type={}&per_page=5",
                                    percent_encode(artist), percent_encode(album), type)));
    const json& results = results_of(answer);
    if (results.empty()) continue;
    const auto id = id_member(results.front(), "id");
    if (!id) continue;
    const json item = TRY(discogs_get(client, auth, fmt::format("{}s/{}", type, *id)));
    const std::string origin = fmt::format("{}/{}", type, *id);
    std::vector<covers::CoverCandidate> found;
    if (auto images = item.is_object() ? item.find("images") : item.end();
        item.is_object() && images != item.end() && images->is_array()) {
      std::uint64_t index = 0;
      for (const auto& image : *images) {
        if (auto c = covers::discogs_image_candidate(origin, index, image)) found.push_back(std::move(*c));
        ++index;
      }
    }
    if (found.empty()) continue;
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    found.resize(1);
    return found;
  }
  return std::vector<covers::CoverCandidate>();
}

std::optional<std::string> discogs_release_id(const HttpClient& client, std::string_view auth,
                                              const DiscogsAlbum& album, std::string_view format) {
  auto answer = discogs_get(client, auth,
                            fmt::format("database/search?artist={}&release_title={}&type=release&format={}&per_page=3",
                                        percent_encode(album.artist), percent_encode(album.title), format));
  if (!answer) return std::nullopt;
  const json& results = results_of(*answer);
  if (results.empty()) return std::nullopt;
  if (auto id = id_member(results.front(), "id")) return std::to_string(*id);
  return std::nullopt;
}

std::vector<covers::ReleasePhoto> discogs_release_photos(const HttpClient& client, std::string_view auth,
                                                         const DiscogsAlbum& album, bool vinyl_only,
                                                         std::vector<std::string>& notes) {
  std::vector<std::string> ids;
  if (auto id = discogs_release_id(client, auth, album, "Vinyl")) ids.push_back(std::move(*id));
  if (!vinyl_only) {
    if (auto id = discogs_release_id(client, auth, album, "CD")) ids.push_back(std::move(*id));
  }
  if (album.release_id) ids.push_back(*album.release_id);
  if (ids.size() <= 1 && album.master_id) {
    if (auto master = discogs_get(client, auth, fmt::format("masters/{}", percent_encode(*album.master_id)))) {
      if (auto main = id_member(*master, "main_release")) ids.push_back(std::to_string(*main));
    }
  }
  std::vector<std::string> unique;
  for (auto& id : ids) {
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
  }
  if (unique.size() > 3) unique.resize(3);

  std::vector<covers::ReleasePhoto> photos;
  for (const auto& id : unique) {
    auto answer = discogs_get(client, auth, fmt::format("releases/{}", percent_encode(id)));
    if (!answer) {
      notes.push_back(fmt::format("discogs release {}: no answer", id));
      continue;
    }
    if (!answer->is_object()) continue;
    auto images = answer->find("images");
    if (images == answer->end() || !images->is_array()) continue;
    std::uint32_t counter = 0;
    for (const auto& image : *images) {
      auto photo = covers::discogs_photo(counter, image);
      if (!photo) continue;
      const bool seen = std::any_of(photos.begin(), photos.end(), [&](const auto& p) { return p.url == photo->url; });
      if (!seen) photos.push_back(std::move(*photo));
    }
  }
  return photos;
}

}  // namespace tolvar::meta::services

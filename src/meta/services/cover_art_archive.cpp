#include "meta/services/cover_art_archive.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "meta/services/discogs.h"
#include "meta/services/http_client.h"
#include "meta/services/musicbrainz.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

constexpr std::size_t kNoteChars = 160;

base::Result<json> caa_get(const HttpClient& client, std::string_view path) {
  std::string_view base = client.caa_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return http_get(client, kCoverArtHost, fmt::format("{}/{}", base, path), kCoverArtSpacing,
                  {{"Accept", "application/json"}});
}

bool front_image(const json& image) {
  if (!image.is_object()) return false;
  if (auto front = image.find("front"); front != image.end() && *front == json(true)) return true;
  auto types = image.find("types");
  if (types == image.end() || !types->is_array()) return false;
  for (const auto& t : *types) {
    if (t.is_string() && t.get_ref<const std::string&>() == "Front") return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const json> fetch_cover_art_archive(const HttpClient& client, std::string_view path) {
  auto answer = caa_get(client, path);
  if (!answer) return nullptr;
  return std::make_shared<const json>(std::move(*answer));
}

std::string caa_failure_note(const base::Error& failure) {
  const std::string text = failure.chain();
  if (text.find("404") != std::string::npos) return "none";
  return std::string(base::cut_text(text, kNoteChars, std::string::npos));
}

std::vector<covers::CoverCandidate> read_caa_images(const json& answer, bool group) {
  std::vector<covers::CoverCandidate> out;
  if (!answer.is_object()) return out;
  std::optional<std::string> release;
  if (auto r = answer.find("release"); r != answer.end() && r->is_string()) {
    const std::string& text = r->get_ref<const std::string&>();
    const auto slash = text.rfind('/');
    release = slash == std::string::npos ? text : text.substr(slash + 1);
  }
  auto images = answer.find("images");
  if (images == answer.end() || !images->is_array()) return out;
  std::uint64_t position = 0;
  for (const auto& image : *images) {
    if (!front_image(image)) continue;
    if (auto approved = image.find("approved"); approved != image.end() && *approved == json(false)) continue;
    if (auto c = covers::caa_image_candidate(group, release, position, image)) out.push_back(std::move(*c));
    ++position;
  }
  return out;
}

CaaImages caa_images(const HttpClient& client, std::string_view path, bool group) {
  auto answer = caa_get(client, path);
  if (answer) return {read_caa_images(*answer, group), std::nullopt};
  return {{}, fmt::format("{}: {}", group ? "caa-release-group" : "caa-release", caa_failure_note(answer.error()))};
}

SourceOutcome<CaaImages> caa_release_source(const CoverAlbum& album, const HttpClient& client) {
  if (!album.release_id) return {};
  auto images = caa_images(client, fmt::format("release/{}", percent_encode(*album.release_id)), false);
  auto note = images.note;
  return {true, std::move(images), std::move(note)};
}

SourceOutcome<CaaImages> caa_release_group_source(const CoverAlbum& album, const HttpClient& client) {
  if (!album.release_group_id) return {};
  auto images = caa_images(client, fmt::format("release-group/{}", percent_encode(*album.release_group_id)), true);
  auto note = images.note;
  return {true, std::move(images), std::move(note)};
}

SourceOutcome<std::shared_ptr<const json>> musicbrainz_siblings_source(const CoverAlbum& album,
                                                                       const HttpClient& client) {
  if (!album.release_group_id) return {};
  auto answer = musicbrainz_get(
      client, fmt::format("release?release-group={}&limit=100&fmt=json", percent_encode(*album.release_group_id)));
  if (!answer) return {true, std::nullopt, caa_failure_note(answer.error())};
  return {true, std::make_shared<const json>(std::move(*answer)), std::nullopt};
}

SourceOutcome<std::vector<covers::CoverCandidate>> discogs_source(const HttpClient& client,
                                                                  const std::optional<std::string>& auth,
                                                                  std::string_view artist, std::string_view album) {
  if (!auth) return {};
  auto found = discogs_cover_search(client, *auth, artist, album);
  if (!found) return {true, std::nullopt, caa_failure_note(found.error())};
  return {true, std::move(*found), std::nullopt};
}

}  // namespace tolvar::meta::services

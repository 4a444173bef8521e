#include "meta/services/lastfm.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "meta/services/http_client.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

std::string_view base_of(const HttpClient& client) {
  std::string_view base = client.lastfm_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

// Last.fm's own words for an unknown track, album or artist.
bool says_not_found(const base::Error& error) {
  const std::string text = error.chain();
  return text.find("not found") != std::string::npos || text.find("not be found") != std::string::npos;
}

base::Result<json> unless_not_found(base::Result<json> answer) {
  if (!answer && says_not_found(answer.error())) return json();
  return answer;
}

const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::optional<std::string> trimmed_text(const json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  auto t = base::trim_white_space(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

base::Result<json> lastfm_call(const HttpClient& client, std::string_view key, std::string_view method,
                               const QueryPairs& pairs) {
  std::string address =
      fmt::format("{}/2.0/?method={}&api_key={}&format=json&autocorrect=1", base_of(client), method, key);
  for (const auto& [name, value] : pairs) address += fmt::format("&{}={}", name, percent_encode(value));
  json answer = TRY(http_get(client, kLastfmHost, address, kLastfmSpacing, {}));
  const json* message = member(answer, "message");
  const json* error = member(answer, "error");
  if (message != nullptr && message->is_string() && error != nullptr && error->is_number()) {
    return base::fail(fmt::format("last.fm {}: {}", method, message->get_ref<const std::string&>()));
  }
  return answer;
}

base::Result<json> lastfm_track_info(const HttpClient& client, std::string_view key, std::string_view artist,
                                     std::string_view title) {
  return unless_not_found(
      lastfm_call(client, key, "track.getinfo", {{"artist", std::string(artist)}, {"track", std::string(title)}}));
}

base::Result<json> lastfm_entity_info(const HttpClient& client, std::string_view key, std::string_view level,
                                      std::string_view artist, std::string_view album) {
  if (level == "release-group") {
    return unless_not_found(lastfm_call(client, key, "album.getinfo",
                                        {{"artist", std::string(artist)}, {"album", std::string(album)}}));
  }
  return unless_not_found(lastfm_call(client, key, "artist.getinfo", {{"artist", std::string(artist)}}));
}

base::Result<std::vector<pipeline::TagRow>> lastfm_fetch_top_tags(const HttpClient& client, std::string_view key,
                                                                  std::string_view level, std::string_view artist,
                                                                  std::string_view second) {
  auto ask = [&]() -> base::Result<json> {
    if (level == "release-group") {
      return lastfm_call(client, key, "album.gettoptags",
                         {{"artist", std::string(artist)}, {"album", std::string(second)}});
    }
    if (level == "recording") {
      return lastfm_call(client, key, "track.gettoptags",
                         {{"artist", std::string(artist)}, {"track", std::string(second)}});
    }
    return lastfm_call(client, key, "artist.gettoptags", {{"artist", std::string(artist)}});
  };
  auto answer = unless_not_found(ask());
  if (!answer) return std::unexpected(answer.error());
  std::vector<pipeline::TagRow> rows;
  read_lastfm_top_tags(*answer, level, rows);
  return rows;
}

void read_lastfm_top_tags(const json& answer, std::string_view level, std::vector<pipeline::TagRow>& rows) {
  const json* toptags = member(answer, "toptags");
  const json* tags = toptags != nullptr ? member(*toptags, "tag") : nullptr;
  if (tags == nullptr || !tags->is_array()) return;
  for (const auto& tag : *tags) {
    const json* name = member(tag, "name");
    const json* count = member(tag, "count");
    if (name == nullptr || !name->is_string() || count == nullptr || !count->is_number()) continue;
    const double weight = count->get<double>();
    if (!(weight >= 5.0)) continue;
    rows.push_back({name->get<std::string>(), "tag", std::string(level), static_cast<float>(weight),
                    pipeline::MetaSource::LastFm});
  }
}

std::optional<std::int64_t> lastfm_count(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so the smallest value fits too.
  const std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), out);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return out;
}

std::optional<LastfmTrackInfo> parse_lastfm_track_info(const json& answer) {
  const json* track = member(answer, "track");
  if (track == nullptr || track->is_null()) return std::nullopt;
  LastfmTrackInfo info;
  info.name = trimmed_text(member(*track, "name"));
  if (const json* album = member(*track, "album")) info.album = trimmed_text(member(*album, "title"));
  if (const json* v = member(*track, "listeners")) info.listeners = lastfm_count(*v);
  if (const json* v = member(*track, "playcount")) info.playcount = lastfm_count(*v);
  return info;
}

LastfmAlbumLookup lastfm_album_lookup(const HttpClient& client, const std::optional<std::string>& key,
                                      std::string_view artist, std::string_view album) {
  if (!key) return {};
  const std::string address =
      fmt::format("{}/2.0/?method=album.getinfo&api_key={}&artist={}&album={}&autocorrect=1&format=json",
                  base_of(client), *key, percent_encode(artist), percent_encode(album));
  auto answer = http_get(client, kLastfmHost, address, kLastfmSpacing, {});
  if (!answer) return {true, nullptr};
  return {true, std::make_shared<const json>(std::move(*answer))};
}

}  // namespace tolvar::meta::services

#include "meta/services/acoustid.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

std::uint64_t whole_seconds(double duration_s) {
  if (std::isnan(duration_s) || duration_s < 0) return 0;
  const double rounded = std::round(duration_s);
  // 2^64 is exactly representable; anything at or past it saturates.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

std::optional<std::string> text_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_plain_album(const json& group) {
  if (!group.is_object() || text_member(group, "type") != "Album") return false;
  auto secondary = group.find("secondarytypes");
  return secondary == group.end() || !secondary->is_array() || secondary->empty();
}

AcoustIdMatch read_recording(const json& recording, float score) {
  AcoustIdMatch m;
  m.recording_id = recording["id"].get<std::string>();
  m.score = score;
  if (auto groups = recording.find("releasegroups"); groups != recording.end() && groups->is_array()) {
    for (const auto& g : *groups) {
      if (!g.is_object()) continue;
      if (auto title = text_member(g, "title")) m.release_group_titles.push_back(std::move(*title));
      if (is_plain_album(g)) m.on_album = true;
    }
  }
  if (auto d = recording.find("duration"); d != recording.end() && d->is_number()) m.duration = d->get<double>();
  m.title = text_member(recording, "title");
  if (auto artists = recording.find("artists"); artists != recording.end() && artists->is_array() &&
                                                !artists->empty() && artists->front().is_object()) {
    m.artist = text_member(artists->front(), "name");
  }
  return m;
}

}  // namespace

std::string acoustid_base_url() { return acoustid_base_url(base::process_env()); }

std::string acoustid_base_url(const base::Env& env) {
  if (auto value = env.get("TOLVAR_ACOUSTID_URL")) {
    std::string_view url = *value;
    const auto first = url.find_first_not_of(" \t\r\n");
    url = first == std::string_view::npos ? std::string_view{} : url.substr(first);
    while (!url.empty() && (url.back() == '/' || url.back() == ' ' || url.back() == '\t' || url.back() == '\r' ||
                            url.back() == '\n')) {
      url.remove_suffix(1);
    }
    if (!url.empty()) return std::string(url);
  }
  return fmt::format("https://{}", kAcoustIdHost);
}

base::Result<std::vector<AcoustIdMatch>> acoustid_lookup(const HttpClient& client, std::string_view base_url,
                                                         std::string_view client_key, double duration_s,
                                                         std::string_view fingerprint) {
  // The key and the fingerprint are encoded: a fingerprint is base64url and
  // passes unchanged, but neither may add query members of its own.
  const std::string address =
      fmt::format("{}/v2/lookup?client={}&meta=recordings+releasegroups&duration={}&fingerprint={}", base_url,
                  percent_encode(client_key), whole_seconds(duration_s), percent_encode(fingerprint));
  const json answer = TRY(http_get(client, kAcoustIdHost, address, kAcoustIdSpacing, {}));

  if (!answer.is_object() || text_member(answer, "status") != "ok") {
    std::string why = "unknown error";
    if (answer.is_object()) {
      if (auto error = answer.find("error"); error != answer.end() && error->is_object()) {
        if (auto message = text_member(*error, "message")) why = std::move(*message);
      }
    }
    return base::fail(fmt::format("acoustid: {}", why));
  }

  std::vector<AcoustIdMatch> matches;
  auto results = answer.find("results");
  if (results != answer.end() && results->is_array()) {
    for (const auto& result : *results) {
      if (!result.is_object()) continue;
      float score = 0.0f;
      if (auto s = result.find("score"); s != result.end() && s->is_number()) score = s->get<float>();
      auto recordings = result.find("recordings");
      if (recordings == result.end() || !recordings->is_array()) continue;
      for (const auto& recording : *recordings) {
        if (!recording.is_object() || !text_member(recording, "id")) continue;
        matches.push_back(read_recording(recording, score));
      }
    }
  }
  // Total order over floats, so a NaN score can't break the sort.
  std::stable_sort(matches.begin(), matches.end(), [](const AcoustIdMatch& a, const AcoustIdMatch& b) {
    return std::strong_order(a.score, b.score) > 0;
  });
  return matches;
}

}  // namespace tolvar::meta::services

#pragma once
// MusicBrainz-shaped answers for fake servers: ids of the right length, a
// release as a recording answer lists it, and a whole release answer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tolvar::meta::testing::musicbrainz {

using nlohmann::json;

// A MusicBrainz-shaped id: 36 characters.
inline std::string mbid(char kind, int n) { return fmt::format("{}{}aaaaaa-0000-0000-0000-{:012}", kind, kind, n); }

inline json credit() { return json::array({{{"name", "Ann"}, {"joinphrase", ""}, {"artist", {{"id", mbid('a', 1)}, {"name", "Ann"}}}}}); }

// A release entry as a recording answer lists it, with the song's position.
inline json listed(const std::string& release, const std::string& title, std::int64_t position, int tracks = 4,
            const std::string& group = "") {
  return {{"id", release},
          {"title", title},
          {"status", "Official"},
          {"artist-credit", credit()},
          {"release-group", {{"id", group.empty() ? "rg-" + release : group}, {"primary-type", "Album"}}},
          {"track-count", tracks},
          {"media", json::array({{{"position", 1}, {"track-count", tracks}, {"track", json::array({{{"position", position}, {"number", std::to_string(position)}}})}}})}};
}

// A full release answer: (recording id, title) per track, in order.
inline json release_answer(const std::string& id, const std::string& title,
                    const std::vector<std::pair<std::string, std::string>>& tracks, const std::string& group = "") {
  json list = json::array();
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    list.push_back({{"position", i + 1},
                    {"number", std::to_string(i + 1)},
                    {"title", tracks[i].second},
                    {"length", 200000},
                    {"recording", {{"id", tracks[i].first}, {"title", tracks[i].second}, {"length", 200000}, {"artist-credit", credit()}}}});
  }
  return {{"id", id},
          {"title", title},
          {"status", "Official"},
          {"artist-credit", credit()},
          {"release-group", {{"id", group.empty() ? "rg-" + id : group}, {"primary-type", "Album"}}},
          {"media", json::array({{{"position", 1}, {"track-count", tracks.size()}, {"tracks", list}}})}};
}

}  // namespace tolvar::meta::testing::musicbrainz

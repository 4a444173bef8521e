#include "engine/tags/album_fix.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/log.h"
#include "core/store/store.h"
#include "engine/library/covers.h"
#include "meta/todo/match_text.h"

namespace tolvar::engine::tags {

namespace fs = std::filesystem;

nlohmann::ordered_json fix_track_json(const FixTrack& track) {
  nlohmann::ordered_json j;
  j["n"] = track.n;
  j["disc"] = track.disc;
  j["title"] = track.title;
  j["duration"] = track.duration;
  j["have"] = track.have;
  return j;
}

std::optional<AlbumFixPlan> album_fix_plan(core::store::Store& store, std::span<const std::int64_t> track_ids) {
  std::set<std::string> recordings;
  // std::map keeps release ids in byte order, so the first of the highest
  // count is the smallest id among equals.
  std::map<std::string, std::size_t> releases;
  for (const auto id : track_ids) {
    auto identity = store.track(id);
    if (!identity || !*identity) continue;
    const auto& t = **identity;
    if (t.mb_recording_id.empty()) continue;
    recordings.insert(t.mb_recording_id);
    if (t.mb_release_id && !t.mb_release_id->empty()) ++releases[*t.mb_release_id];
  }
  const std::string* chosen = nullptr;
  std::size_t best = 0;
  for (const auto& [release, count] : releases) {
    if (count > best) {
      best = count;
      chosen = &release;
    }
  }
  if (!chosen) return std::nullopt;

  auto listed = store.release_tracks(*chosen);
  if (!listed) return std::nullopt;
  AlbumFixPlan plan;
  plan.release_id = *chosen;
  for (const auto& rt : *listed) {
    FixTrack t;
    t.n = rt.pos;
    t.disc = rt.disc;
    t.title = rt.title;
    t.duration = rt.length_ms ? (*rt.length_ms + 500) / 1000 : 0;
    t.have = recordings.contains(rt.recording_id);
    if (!t.have) ++plan.missing;
    plan.tracks.push_back(std::move(t));
  }
  if (plan.missing == 0) return std::nullopt;
  return plan;
}

namespace {

std::optional<AlbumFixPlan> plan_at(const std::optional<fs::path>& db, std::span<const std::int64_t> track_ids) {
  if (!db) return std::nullopt;
  auto store = core::store::open_store_at(*db);
  if (!store) return std::nullopt;
  return album_fix_plan(*store, track_ids);
}

// The album holds the release's leading tracks and lacks only extra takes
// after them: likely complete as the artist meant it.
bool lacks_only_trailing_extras(const AlbumFixPlan& plan) {
  bool extras_only = true;
  for (const auto& t : plan.tracks) {
    if (!t.have && !meta::todo::looks_like_extra_version(t.title)) extras_only = false;
  }
  std::optional<std::size_t> last_had;
  for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
    if (plan.tracks[i].have) last_had = i;
  }
  if (!last_had) return false;
  for (std::size_t i = 0; i < *last_had; ++i) {
    if (!plan.tracks[i].have) return false;
  }
  return *last_had + 1 < plan.tracks.size() && extras_only;
}

}  // namespace

std::string album_fix_note_at(const std::optional<fs::path>& db, std::span<const std::int64_t> track_ids) {
  const auto plan = plan_at(db, track_ids);
  if (!plan) return {};
  if (lacks_only_trailing_extras(*plan)) return "might be incomplete";
  return fmt::format("{} missing", plan->missing);
}

std::string album_fix_note(std::span<const std::int64_t> track_ids) {
  return album_fix_note_at(library::open_request_store(), track_ids);
}

std::optional<nlohmann::ordered_json> fix_album_at(const std::optional<fs::path>& db,
                                                   std::span<const std::int64_t> track_ids,
                                                   const std::string& artist, const std::string& album,
                                                   std::optional<std::int64_t> year) {
  const auto plan = plan_at(db, track_ids);
  if (!plan) return std::nullopt;
  base::log_line(fmt::format("fix album: {} ({} missing)", album, plan->missing));
  nlohmann::ordered_json request;
  request["artist"] = artist;
  request["album"] = album;
  request["year"] = year ? std::to_string(*year) : std::string();
  request["release_mbid"] = plan->release_id;
  auto tracks = nlohmann::ordered_json::array();
  for (const auto& t : plan->tracks) tracks.push_back(fix_track_json(t));
  request["tracks"] = std::move(tracks);
  return request;
}

std::optional<nlohmann::ordered_json> fix_album(std::span<const std::int64_t> track_ids, const std::string& artist,
                                                const std::string& album, std::optional<std::int64_t> year) {
  return fix_album_at(library::open_request_store(), track_ids, artist, album, year);
}

}  // namespace tolvar::engine::tags

#include "meta/pipeline/release_steps.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/env.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/store/store.h"
#include "meta/pipeline/album_placement.h"
#include "meta/services/musicbrainz.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kFetchesPerCall = 25;
constexpr std::int64_t kFirstDelayS = 600;

struct Backoff {
  std::string release_id;
  std::int64_t next_try = 0;
  std::uint32_t failures = 0;
};

std::mutex& backoff_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<Backoff>& backoff_table() {
  static std::vector<Backoff> table;
  return table;
}

std::optional<Backoff> backoff_of(std::string_view id) {
  std::lock_guard lock(backoff_lock());
  for (const auto& b : backoff_table()) {
    if (b.release_id == id) return b;
  }
  return std::nullopt;
}

// Highest count first, then ids in byte order.
std::vector<std::string> by_count(const std::map<std::string, std::int64_t>& counts) {
  std::vector<std::pair<std::string, std::int64_t>> entries(counts.begin(), counts.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [id, n] : entries) out.push_back(std::move(id));
  return out;
}

std::optional<std::int64_t> integer(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return it->get<std::int64_t>();
}

const json* text_member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

base::Result<std::vector<std::string>> folder_release_candidates(core::store::Store& store, const fs::path& folder,
                                                                 const std::vector<std::int64_t>& track_ids) {
  const fs::path wanted = fs::path(base::path_text(folder)).lexically_normal();
  std::map<std::string, std::int64_t> in_folder;
  auto st = TRY(store.db().prepare(
      "SELECT id, path, mb_release_id FROM tracks WHERE mb_release_id IS NOT NULL AND mb_release_id != ''"
      " AND status != ?1"));
  TRY(st.bind_all(std::string("remote")));
  while (TRY(st.step())) {
    if (std::find(track_ids.begin(), track_ids.end(), st.int64(0)) != track_ids.end()) continue;
    const fs::path path(st.text(1));
    if (!base::path_inside(path, wanted)) continue;
    const auto album = album_folder(path);
    if (!album || album->lexically_normal() != wanted) continue;
    ++in_folder[st.text(2)];
  }
  std::vector<std::string> out = by_count(in_folder);
  std::map<std::string, std::int64_t> in_files;
  for (const auto id : track_ids) {
    const auto tags = TRY(store.mutant_tags(id));
    auto album_id = todo::file_field(tags, "musicbrainz_albumid");
    if (!album_id) continue;
    const std::string folded = base::to_lower_full(base::trim_white_space(*album_id));
    if (base::char_count(folded) == 36) ++in_files[folded];
  }
  for (auto& id : by_count(in_files)) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(std::move(id));
  }
  return out;
}

std::vector<core::store::ReleaseTrack> release_tracklist_rows(const json& release) {
  std::vector<core::store::ReleaseTrack> rows;
  if (!release.is_object()) return rows;
  auto media = release.find("media");
  if (media == release.end() || !media->is_array()) return rows;
  std::int64_t medium_ordinal = 0;
  for (const auto& medium : *media) {
    ++medium_ordinal;
    const std::int64_t disc = integer(medium, "position").value_or(medium_ordinal);
    if (!medium.is_object()) continue;
    auto tracks = medium.find("tracks");
    if (tracks == medium.end() || !tracks->is_array()) continue;
    std::int64_t track_ordinal = 0;
    for (const auto& track : *tracks) {
      ++track_ordinal;
      const json& recording = track.is_object() && track.contains("recording") ? track["recording"] : json();
      const json* recording_id = text_member(recording, "id");
      if (recording_id == nullptr || recording_id->get_ref<const std::string&>().empty()) continue;
      core::store::ReleaseTrack row;
      row.recording_id = recording_id->get<std::string>();
      row.disc = disc;
      row.pos = integer(track, "position").value_or(track_ordinal);
      if (const json* t = text_member(track, "title")) {
        row.title = t->get<std::string>();
      } else if (const json* rt = text_member(recording, "title")) {
        row.title = rt->get<std::string>();
      }
      row.length_ms = integer(track, "length");
      if (!row.length_ms) row.length_ms = integer(recording, "length");
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

base::Result<std::size_t> store_release_tracklist(core::store::Store& store, const json& release) {
  const json* id = text_member(release, "id");
  if (id == nullptr || id->get_ref<const std::string&>().empty()) return std::size_t{0};
  const auto rows = release_tracklist_rows(release);
  if (rows.empty()) return std::size_t{0};
  TRY(store.put_release_tracks(id->get_ref<const std::string&>(), rows));
  return rows.size();
}

base::Result<std::size_t> fill_release_tracklists(core::store::Store& store, const services::HttpClient& client,
                                                  const std::vector<std::int64_t>& track_ids, const StopFlag& stop) {
  std::vector<std::string> releases;
  for (const auto id : track_ids) {
    auto release = store.db().query_optional<std::optional<std::string>>(
        "SELECT mb_release_id FROM tracks WHERE id = ?1", id);
    if (!release || !*release || !**release || (**release)->empty()) continue;
    if (std::find(releases.begin(), releases.end(), ***release) == releases.end()) releases.push_back(***release);
  }
  const std::int64_t now = std::max<std::int64_t>(0, base::clock().unix_seconds());
  std::size_t stored = 0;
  std::size_t fetches = 0;
  for (const auto& release_id : releases) {
    if (flag_set(stop) || fetches >= kFetchesPerCall) break;
    if (!TRY(store.release_tracks(release_id)).empty()) continue;
    const auto backoff = backoff_of(release_id);
    if (backoff && backoff->next_try > now) continue;
    ++fetches;
    auto answer = services::release_with_recordings_cached(client, fmt::format("mb-rel:{}", release_id), release_id);
    if (!answer) {
      const std::uint32_t failures = backoff ? backoff->failures : 0;
      forget_release_backoff(release_id);
      std::lock_guard lock(backoff_lock());
      backoff_table().push_back(
          {release_id, now + kFirstDelayS * (std::int64_t{1} << std::min<std::uint32_t>(failures, 7)), failures + 1});
      continue;
    }
    if (TRY(store_release_tracklist(store, *answer)) > 0) ++stored;
  }
  return stored;
}

void forget_release_backoff(std::string_view release_id) {
  std::lock_guard lock(backoff_lock());
  auto& table = backoff_table();
  table.erase(std::remove_if(table.begin(), table.end(), [&](const Backoff& b) { return b.release_id == release_id; }),
              table.end());
}

void reset_release_backoff_for_test() {
  std::lock_guard lock(backoff_lock());
  backoff_table().clear();
}

base::Result<std::optional<std::string>> track_path_by_id(core::store::Store& store, std::int64_t track_id) {
  return store.db().query_optional<std::string>("SELECT path FROM tracks WHERE id = ?1", track_id);
}

std::uint32_t score_permille(float fraction) {
  if (std::isnan(fraction)) return 0;
  const float clamped = std::clamp(fraction, 0.0f, 1.0f);
  return static_cast<std::uint32_t>(std::min(1000.0f, std::round(clamped * 1000.0f)));
}

std::uint64_t model_quiet_seconds(const base::Env& env) {
  constexpr std::uint64_t kDefault = 120;
  auto value = env.get("TOLVAR_MODEL_QUIET_S");
  if (!value) return kDefault;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefault;
  }
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return kDefault;
  return out;
}

std::uint64_t model_quiet_seconds() { return model_quiet_seconds(base::process_env()); }

}  // namespace tolvar::meta::pipeline

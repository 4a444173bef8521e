#include "meta/pipeline/album_placement.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "base/env.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "core/store/paths.h"
#include "meta/pipeline/release_matching.h"
#include "meta/services/musicbrainz.h"
#include "meta/tags/file_numbering.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The trimmed text when it is exactly 36 characters long.
std::optional<std::string> recording_hint_text(std::string_view text) {
  const std::string_view t = base::trim_white_space(text);
  if (base::char_count(t) != 36) return std::nullopt;
  return std::string(t);
}

bool differs_ignoring_case(std::string_view a, std::string_view b) { return !base::ascii_iequal(a, b); }

}  // namespace

std::optional<fs::path> album_folder(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::nullopt;
  const fs::path last = folder.filename();
  if (last.empty()) return folder;
  const std::string name = base::to_lower_full(last.string());
  std::string_view rest;
  if (name.starts_with("cd")) {
    rest = std::string_view(name).substr(2);
  } else if (name.size() >= 4 && (name.starts_with("disc") || name.starts_with("disk"))) {
    rest = std::string_view(name).substr(4);
  } else {
    return folder;
  }
  if (!all_ascii_digits(base::trim_white_space(rest))) return folder;
  const fs::path above = folder.parent_path();
  return above.empty() ? folder : above;
}

bool album_lookups_on(const base::Env& env) {
  const auto value = env.get("TOLVAR_ALBUM_LOOKUPS");
  return !value || *value != "0";
}

bool album_lookups_on() { return album_lookups_on(base::process_env()); }

base::Result<bool> has_recording_hint(core::store::Store& store, std::int64_t track_id) {
  if (TRY(store.field_pin_recording(track_id))) return true;
  const auto tags = TRY(store.mutant_tags(track_id));
  const auto id = todo::file_field(tags, "musicbrainz_trackid");
  return id && recording_hint_text(*id).has_value();
}

base::Result<bool> file_recording_hint(core::store::Store& store, std::int64_t track_id,
                                       std::string_view recording_id) {
  const std::string_view given = base::trim_white_space(recording_id);
  if (auto pin = TRY(store.field_pin_recording(track_id))) {
    return differs_ignoring_case(base::trim_white_space(*pin), given);
  }
  const auto tags = TRY(store.mutant_tags(track_id));
  if (auto id = todo::file_field(tags, "musicbrainz_trackid")) {
    if (auto hint = recording_hint_text(*id)) return differs_ignoring_case(*hint, given);
  }
  return false;
}

const nlohmann::json* release_recordings_cached(ReleaseRecordingsMemo& memo, const services::HttpClient& client,
                                               std::string_view release_id, std::string_view recording_id) {
  if (memo.release_id != release_id) {
    auto fetched = services::release_recordings_paged(client, release_id);
    memo.release_id = std::string(release_id);
    memo.recordings = fetched ? std::move(*fetched) : std::map<std::string, nlohmann::json>();
  }
  auto it = memo.recordings.find(std::string(recording_id));
  return it == memo.recordings.end() ? nullptr : &it->second;
}

std::optional<std::string> folder_release(const FolderReleases& releases, const fs::path& folder) {
  auto it = releases.find(folder);
  if (it == releases.end()) return std::nullopt;
  std::map<std::string_view, std::size_t> counts;
  for (const auto& id : it->second) ++counts[id];
  std::optional<std::string> best;
  std::size_t best_count = 1;
  // Byte order, so the first of equal counts is the smallest id.
  for (const auto& [id, n] : counts) {
    if (n > best_count) {
      best = std::string(id);
      best_count = n;
    }
  }
  return best;
}

base::Result<std::vector<std::pair<PlacementRow, services::RecordingMatch>>> place_on_folder_release(
    core::store::Store& store, const fs::path& folder, const std::vector<std::int64_t>& album_ids,
    const nlohmann::json& release) {
  std::vector<std::pair<PlacementRow, services::RecordingMatch>> out;
  auto id_member = release.is_object() ? release.find("id") : release.end();
  if (!release.is_object() || id_member == release.end() || !id_member->is_string()) return out;
  const std::string release_id = id_member->get<std::string>();

  std::vector<PlacementRow> rows;
  {
    auto st = TRY(store.db().prepare_cached(
        "SELECT id, path, fingerprint, COALESCE(duration_s, 0), mb_recording_id FROM tracks"
        " WHERE status = 'tagged' AND fingerprint IS NOT NULL AND fingerprint <> ''"
        " AND length(mb_recording_id) = 36 AND COALESCE(mb_release_id, '') <> ?1"));
    TRY(st->bind_all(release_id));
    while (TRY(st->step())) rows.push_back({st->int64(0), st->text(1), st->text(2), st->real(3), st->text(4)});
  }

  static constexpr std::string_view kNamingOverrides[] = {"title",    "album",        "artist",
                                                          "track_no", "album_artist", "pin_recording"};
  for (PlacementRow& row : rows) {
    if (std::find(album_ids.begin(), album_ids.end(), row.id) != album_ids.end()) continue;
    if (!base::path_inside(row.path, folder) || album_folder(row.path) != folder) continue;
    if (!core::folders::in_managed_folder(row.path)) continue;
    const auto overrides = TRY(store.field_overrides(row.id));
    const bool named = std::any_of(overrides.begin(), overrides.end(), [](const auto& o) {
      return std::find(std::begin(kNamingOverrides), std::end(kNamingOverrides), o.field) !=
             std::end(kNamingOverrides);
    });
    if (named) continue;

    const auto identity = TRY(store.track_identity(row.id));
    const nlohmann::json answer = {{"id", row.mb_recording_id},
                                   {"title", identity ? identity->title : std::string()},
                                   {"length", row.duration_s * 1000.0},
                                   {"releases", nlohmann::json::array()}};
    std::vector<services::RecordingMatch> song{services::recording_first_release(answer)};
    const std::vector<tags::FileNumbering> numbering{tags::file_numbering_tags(store, row.id, row.duration_s)};
    const auto fit = media_fit(song, numbering, release);
    if (fit.empty() || fit.front() == nullptr) continue;
    auto match = services::match_for_release_track(*fit.front(), release);
    if (!match) continue;
    if (differs_ignoring_case(match->recording_id, row.mb_recording_id) &&
        TRY(file_recording_hint(store, row.id, match->recording_id))) {
      continue;
    }
    std::cerr << fmt::format("tolvar: {}: re-placed from its earlier release onto this folder's release {} (recording {})\n",
                             row.path, release_id, match->recording_id);
    out.emplace_back(std::move(row), std::move(*match));
  }
  return out;
}

}  // namespace tolvar::meta::pipeline

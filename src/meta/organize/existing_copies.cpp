#include "meta/organize/existing_copies.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/analysis/fingerprint.h"
#include "core/store/store.h"
#include "meta/todo/file_names.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
using base::Result;
using core::store::Store;

namespace {

constexpr float kSameAudio = 0.7F;
constexpr std::string_view kYou = "You";

bool blank(std::string_view s) { return base::trim_white_space(s).empty(); }
bool has_names(const TrackIdentity& t) { return !blank(t.title) && !blank(t.artist); }

bool holds(const std::vector<std::string>& types, std::string_view type) {
  return std::ranges::find(types, type) != types.end();
}

Result<std::optional<std::string>> stored_fingerprint(Store& store, std::int64_t id) {
  auto row = TRY(store.db().query_optional<std::optional<std::string>>(
      "SELECT NULLIF(fingerprint, '') FROM tracks WHERE id = ?1", id));
  if (!row) return std::optional<std::string>();
  return *row;
}

std::string extension_text(const fs::path& p) {
  std::string ext = base::path_text(p.extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

}  // namespace

Result<std::optional<TrackIdentity>> filing_names(Store& store, std::int64_t track_id) {
  if (auto identified = TRY(store.track(track_id))) {
    if (has_names(*identified)) return identified;
    todo::fill_from_file_tags(*identified, TRY(store.mutant_tags(track_id)));
    if (has_names(*identified)) return identified;
    return std::nullopt;
  }
  auto names = TRY(todo::todo_apply_fields(store, track_id));
  if (!names) return std::nullopt;
  names->title_source = std::string(kYou);
  names->album_source = std::string(kYou);
  if (!has_names(*names)) return std::nullopt;
  return names;
}

Result<std::vector<std::string>> release_types(Store& store, std::int64_t track_id,
                                               const std::optional<std::string>& release_group_id) {
  const auto rows = TRY(store.track_fields(track_id));
  auto from_group = [](const core::store::TrackField& r) {
    return r.source == "MusicBrainz" && r.level == "release-group";
  };
  const auto group = std::ranges::find_if(
      rows, [&](const auto& r) { return from_group(r) && r.field == "musicbrainz_releasegroupid"; });
  std::vector<std::string> out;
  if (group == rows.end() || !release_group_id || group->value != *release_group_id) return out;
  for (const auto& r : rows) {
    if (from_group(r) && r.field == "releasetype") out.push_back(r.value);
  }
  return out;
}

Result<bool> audio_agrees(Store& store, std::int64_t a, std::int64_t b) {
  const auto fa = TRY(stored_fingerprint(store, a));
  const auto fb = TRY(stored_fingerprint(store, b));
  if (!fa || !fb || fa->empty() || fb->empty()) return true;
  if (*fa == *fb) return true;
  const auto similarity = core::analysis::fingerprints_match(*fa, *fb);
  if (!similarity || *similarity >= kSameAudio) return true;
  base::log_line(fmt::format(
      "organize: tracks {} and {} share a recording id but not their audio: not duplicates (check the identification)",
      a, b));
  return false;
}

Result<std::optional<fs::path>> library_copy_of(Store& store, std::int64_t track_id, const TrackIdentity& identity,
                                                const fs::path& library) {
  if (identity.mb_recording_id.empty()) return std::nullopt;
  const bool single = holds(TRY(release_types(store, track_id, identity.mb_release_group_id)), "single");
  const auto candidates =
      TRY(store.same_recording_under(identity.mb_recording_id, track_id, base::path_text(library)));
  for (const auto& [id, path] : candidates) {
    // The store's test ignores letter case; a copy must lie in this very
    // folder, component by component.
    if (!base::path_inside(path, library)) continue;
    auto names = TRY(filing_names(store, id));
    if (!names) names = TRY(store.track(id));
    if (!names) continue;
    if (albums_differ(identity, *names)) {
      // A single's track counts as the same song as that recording on an EP
      // or album; never the other way round.
      if (!single) continue;
      const auto types = TRY(release_types(store, id, names->mb_release_group_id));
      if (!(holds(types, "ep") || holds(types, "album")) || holds(types, "compilation")) continue;
    }
    if (!base::something_at(path)) continue;
    if (TRY(audio_agrees(store, track_id, id))) return std::optional<fs::path>(path);
  }
  return std::nullopt;
}

Result<bool> same_song_at(Store& store, std::int64_t track_id, const TrackIdentity& identity, const fs::path& path) {
  if (identity.mb_recording_id.empty()) return false;
  const std::string text = base::path_text(path);
  const auto recording = TRY(store.recording_at_path(text));
  if (!recording || *recording != identity.mb_recording_id) return false;
  const auto other = TRY(store.track_id_by_path(text));
  if (!other) return false;
  return audio_agrees(store, track_id, *other);
}

Result<std::optional<fs::path>> filed_path_for(Store& store, std::int64_t track_id, const fs::path& current,
                                               const LibraryFolders& folders, const TrackIdentity& names) {
  if (auto copy = TRY(library_copy_of(store, track_id, names, folders.library))) return copy;
  if (names.mb_recording_id.empty()) return std::nullopt;
  const TargetFolders target = TRY(target_path(store, track_id, names, folders.library));
  const fs::path organised = target.file_folder / file_name_for(names, extension_text(current));
  if (!base::something_at(organised)) return std::nullopt;
  if (TRY(same_song_at(store, track_id, names, organised))) return std::optional<fs::path>(organised);
  return std::nullopt;
}

Result<std::optional<fs::path>> filed_path_of(Store& store, std::int64_t track_id, const LibraryFolders& folders) {
  if (!TRY(store.track(track_id))) return std::nullopt;
  const auto names = TRY(filing_names(store, track_id));
  if (!names) return std::nullopt;
  auto path = store.track_path(track_id);
  return filed_path_for(store, track_id, path ? fs::path(*path) : fs::path(), folders, *names);
}

Result<bool> file_unavailable(Store& store, std::int64_t track_id) {
  auto st = TRY(store.db().prepare("SELECT status, path FROM tracks WHERE id = ?1"));
  TRY(st.bind_all(track_id));
  if (!TRY(st.step())) return base::fail(core::sql::QueryError::NoRows, std::string(core::sql::kNoRowsText));
  const std::string status = st.text(0);
  const std::string path = st.text(1);
  if (status == core::store::status_text(core::store::TrackStatus::Remote)) return true;
  if (status == core::store::status_text(core::store::TrackStatus::Missing)) {
    const auto meta = base::read_file_meta(path);
    return !(meta && meta->is_regular);
  }
  return false;
}

}  // namespace tolvar::meta::organize

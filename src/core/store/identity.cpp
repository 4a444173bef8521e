// Track identity: what the library knows about the recording behind a file,
// and the record every other part reads it through.

#include "core/store/identity.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "core/store/paths.h"

namespace tolvar::core::store {

namespace {

const std::string& select_identity() {
  static const std::string sql =
      fmt::format("SELECT {} FROM tracks WHERE id = ?1 AND mb_recording_id IS NOT NULL", kIdentityColumns);
  return sql;
}

}  // namespace

void apply_field_overrides(TrackIdentity& id, const std::vector<FieldValue>& overrides) {
  for (const auto& [field, value] : overrides) {
    if (field == "title") {
      id.title = value;
      id.title_source = "You";
    } else if (field == "album") {
      id.album = value;
      id.album_source = "You";
    } else if (field == "artist") {
      id.artist = value;
      id.artist_source = "You";
    } else if (field == "album_artist") {
      id.album_artist = value;
    } else if (field == "title_original") {
      id.title_original = value;
    } else if (field == "track_no") {
      id.track_no = parse_track_no(value);
    }
  }
}

std::optional<std::int64_t> parse_track_no(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a minus but not a plus.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

TrackIdentity read_identity(const sql::Statement& row, int first) {
  TrackIdentity id;
  int c = first;
  id.mb_recording_id = row.text(c++);
  id.title = row.text(c++);
  id.artist = row.text(c++);
  id.album = row.opt_text(c++);
  id.album_artist = row.opt_text(c++);
  id.track_no = row.opt_int64(c++);
  for (auto* field : {&id.title_original, &id.album_original, &id.title_source, &id.album_source, &id.mb_release_id,
                      &id.mb_release_group_id, &id.artist_original, &id.album_artist_original, &id.artist_source,
                      &id.mb_artist_id}) {
    *field = row.opt_text(c++);
  }
  return id;
}

Result<std::optional<TrackIdentity>> Store::track_identity(std::int64_t track_id) {
  auto st = TRY(db_.prepare_cached(select_identity()));
  TRY(st->bind_all(track_id));
  if (!TRY(st->step())) return std::optional<TrackIdentity>();
  return std::optional<TrackIdentity>(read_identity(*st, 0));
}

Result<std::optional<TrackIdentity>> Store::track(std::int64_t track_id) {
  auto id = TRY(track_identity(track_id));
  if (!id) return id;
  if (auto merge = TRY(album_merge_of(track_id))) {
    id->album = merge->title;
    id->album_source = "You";
    if (merge->album_artist) id->album_artist = merge->album_artist;
  }
  apply_field_overrides(*id, TRY(field_overrides(track_id)));
  return id;
}

Result<std::optional<TrackIdentity>> identity_from_overrides(Store& store, std::int64_t track_id) {
  if (TRY(store.track_identity(track_id))) return std::optional<TrackIdentity>();
  TrackIdentity id;
  apply_field_overrides(id, TRY(store.field_overrides(track_id)));
  if (base::trim_white_space(id.title).empty() || base::trim_white_space(id.artist).empty()) return std::optional<TrackIdentity>();
  return std::optional<TrackIdentity>(std::move(id));
}

Result<void> Store::set_identity(std::int64_t track_id, const TrackIdentity& i) {
  TRY(db_.execute(
      "UPDATE tracks SET mb_recording_id = ?2, title = ?3, artist = ?4, album = ?5, album_artist = ?6, track_no = ?7,"
      " title_original = ?8, album_original = ?9, title_source = ?10, album_source = ?11, mb_release_id = ?12,"
      " mb_release_group_id = ?13, artist_original = ?14, album_artist_original = ?15, artist_source = ?16,"
      " mb_artist_id = ?17, status = 'identified' WHERE id = ?1",
      track_id, i.mb_recording_id, i.title, i.artist, i.album, i.album_artist, i.track_no, i.title_original,
      i.album_original, i.title_source, i.album_source, i.mb_release_id, i.mb_release_group_id, i.artist_original,
      i.album_artist_original, i.artist_source, i.mb_artist_id));
  return {};
}

Result<void> Store::set_track_names(std::int64_t track_id, const TrackIdentity& i) {
  TRY(db_.execute(
      "UPDATE tracks SET title = ?2, artist = ?3, album = ?4, album_artist = ?5, track_no = COALESCE(?6, track_no),"
      " title_original = ?7, album_original = ?8, title_source = ?9, album_source = ?10,"
      " mb_release_id = COALESCE(?11, mb_release_id), mb_release_group_id = COALESCE(?12, mb_release_group_id),"
      " artist_original = ?13, album_artist_original = ?14, artist_source = ?15,"
      " mb_artist_id = COALESCE(?16, mb_artist_id) WHERE id = ?1",
      track_id, i.title, i.artist, i.album, i.album_artist, i.track_no, i.title_original, i.album_original,
      i.title_source, i.album_source, i.mb_release_id, i.mb_release_group_id, i.artist_original,
      i.album_artist_original, i.artist_source, i.mb_artist_id));
  return {};
}

Result<void> Store::set_release(std::int64_t track_id, std::string_view release_id,
                                const std::optional<std::string>& release_group_id) {
  TRY(db_.execute("UPDATE tracks SET mb_release_id = ?2, mb_release_group_id = ?3 WHERE id = ?1", track_id,
                  release_id, release_group_id));
  return {};
}

Result<void> Store::set_needs_review(std::int64_t track_id, const std::optional<std::string>& reason) {
  TRY(db_.execute("UPDATE tracks SET needs_review = ?2 WHERE id = ?1", track_id, reason));
  return {};
}

Result<ResetCounts> Store::reset_track(std::span<const std::int64_t> track_ids, std::string_view model_id,
                                       std::string_view preproc_version) {
  return sql::immediate_transaction(db_, [&]() -> Result<ResetCounts> {
    ResetCounts counts;
    for (auto id : track_ids) {
      auto st = TRY(db_.prepare_cached(
          "SELECT status, fingerprint IS NOT NULL, EXISTS (SELECT 1 FROM audio_vec WHERE track_id = ?1"
          " AND model_id = ?2 AND preproc_version = ?3) FROM tracks WHERE id = ?1"));
      TRY(st->bind_all(id, model_id, preproc_version));
      if (!TRY(st->step()) || st->text(0) == status_text(TrackStatus::Remote)) {
        ++counts.skipped;
        continue;
      }
      const bool keep_vector = st->int64(1) != 0 && st->int64(2) != 0;
      if (keep_vector) {
        TRY(db_.execute("UPDATE tracks SET status = 'embedded', error = NULL WHERE id = ?1", id));
      } else {
        TRY(db_.execute("DELETE FROM audio_vec WHERE track_id = ?1", id));
        TRY(db_.execute("UPDATE tracks SET status = 'new', error = NULL WHERE id = ?1", id));
      }
      TRY(db_.execute("DELETE FROM popularity WHERE track_id = ?1", id));
      ++counts.put_back;
    }
    return counts;
  });
}

Result<std::vector<ToIdentify>> Store::to_identify() {
  std::vector<ToIdentify> rows;
  auto st = TRY(db_.prepare_cached(
      "SELECT id, path, fingerprint, duration_s FROM tracks WHERE status = 'embedded' AND fingerprint IS NOT NULL"
      " ORDER BY id"));
  while (TRY(st->step())) {
    if (st->is_null(3)) return base::fail(fmt::format("track {} has no duration", st->int64(0)));
    rows.push_back({st->int64(0), st->text(1), st->text(2), st->real(3)});
  }
  return rows;
}

Result<std::vector<std::pair<std::int64_t, TrackIdentity>>> Store::identified_under(std::string_view folder,
                                                                                     std::int64_t leave_out) {
  const std::string prefix = folder_prefix(folder);
  std::vector<std::int64_t> ids;
  {
    auto st = TRY(db_.prepare_cached("SELECT id, path FROM tracks WHERE mb_recording_id IS NOT NULL AND id <> ?1"));
    TRY(st->bind_all(leave_out));
    while (TRY(st->step()))
      if (normalised_path(st->text(1)).starts_with(prefix)) ids.push_back(st->int64(0));
  }
  std::vector<std::pair<std::int64_t, TrackIdentity>> out;
  for (auto id : ids) {
    if (auto identity = TRY(track(id))) out.emplace_back(id, std::move(*identity));
  }
  return out;
}

Result<std::vector<std::pair<std::int64_t, std::string>>> Store::same_recording_under(std::string_view recording_id,
                                                                                       std::int64_t leave_out,
                                                                                       std::string_view folder) {
  const std::string prefix = folder_prefix(folder);
  std::vector<std::pair<std::int64_t, std::string>> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT id, path FROM tracks WHERE mb_recording_id = ?1 AND id <> ?2 AND status <> ?3 ORDER BY id"));
  TRY(st->bind_all(recording_id, leave_out, status_text(TrackStatus::Remote)));
  while (TRY(st->step())) {
    auto path = st->text(1);
    if (normalised_path(path).starts_with(prefix)) out.emplace_back(st->int64(0), std::move(path));
  }
  return out;
}

Result<std::vector<AlbumRow>> Store::album_rows() {
  std::vector<AlbumRow> rows;
  auto st = TRY(db_.prepare_cached(
      "SELECT id, mb_release_group_id, COALESCE(album_artist, artist), album FROM tracks WHERE status <> ?1"));
  TRY(st->bind_all(status_text(TrackStatus::Remote)));
  while (TRY(st->step())) rows.push_back({st->int64(0), st->opt_text(1), st->opt_text(2), st->opt_text(3)});
  return rows;
}

}  // namespace tolvar::core::store

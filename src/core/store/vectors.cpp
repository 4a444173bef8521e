// Audio vectors: what the audio model made of each track's file, how much of
// the song it heard, and the queue of songs to listen to again because this
// machine would now hear more of them. The coverage rule (a vector never
// gives way to one that heard less of the same song under the same model)
// is tested inside the statement that writes, so no other connection can
// slip in between test and write.

#include "core/store/vectors.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/folders/folder_state.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// The coverage rule: no row of the same track, model and preprocessing
// holds a greater coverage (none counting as 0) than ?cov.
constexpr std::string_view kPutEmbeddingSql =
    "INSERT OR REPLACE INTO audio_vec (track_id, model_id, preproc_version, vec, coverage)"
    " SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM audio_vec WHERE track_id = ?1"
    " AND model_id = ?2 AND preproc_version = ?3 AND COALESCE(coverage, 0) > ?5)";

// Besides the coverage rule, the file must still be the one listened to,
// and listened to at all.
constexpr std::string_view kPutSharedSql =
    "INSERT OR REPLACE INTO audio_vec (track_id, model_id, preproc_version, vec, source, coverage)"
    " SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM tracks WHERE id = ?1 AND size = ?7"
    " AND mtime = ?8 AND status NOT IN ('new', 'error'))"
    " AND NOT EXISTS (SELECT 1 FROM audio_vec WHERE track_id = ?1 AND model_id = ?2 AND preproc_version = ?3"
    " AND COALESCE(coverage, 0) > ?6)";

sql::Blob as_blob(const std::vector<std::uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

Result<std::optional<std::vector<float>>> one_vector(sql::CachedStatement& st) {
  if (!TRY(st->step())) return std::optional<std::vector<float>>();
  return std::optional<std::vector<float>>(TRY(read_vector(*st, 0)));
}

}  // namespace

std::vector<std::uint8_t> encode_vector(std::span<const float> vec) {
  std::vector<std::uint8_t> out(vec.size() * 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!vec.empty()) std::memcpy(out.data(), vec.data(), out.size());
  } else {
    for (std::size_t i = 0; i < vec.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(vec[i]);
      for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
  }
  return out;
}

std::vector<float> decode_vector(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  } else {
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint32_t bits = 0;
      for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[i * 4 + b];
      out[i] = std::bit_cast<float>(bits);
    }
  }
  return out;
}

Result<std::vector<float>> read_vector(const sql::Statement& row, int col) {
  sqlite3_stmt* st = row.raw();
  if (sqlite3_column_type(st, col) != SQLITE_BLOB) {
    const char* name = sqlite3_column_name(st, col);
    return base::fail(fmt::format("column {} holds no vector BLOB", name != nullptr ? name : "?"));
  }
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, col));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
  if (data == nullptr) return std::vector<float>();
  return decode_vector({data, size});
}

Result<void> Store::put_embedding(std::int64_t track_id, std::string_view model_id, std::string_view preproc_version,
                                  std::span<const float> vec, double coverage, std::string_view fingerprint,
                                  double duration_s) {
  const auto bytes = encode_vector(vec);
  TRY(sql::immediate_transaction(db_, [&]() -> Result<void> {
    TRY(db_.execute(kPutEmbeddingSql, track_id, model_id, preproc_version, as_blob(bytes), coverage));
    TRY(db_.execute("DELETE FROM relisten WHERE track_id = ?1", track_id));
    TRY(db_.execute("UPDATE tracks SET fingerprint = ?2, duration_s = ?3, status = 'embedded', error = NULL"
                    " WHERE id = ?1",
                    track_id, fingerprint, duration_s));
    return {};
  }));
  // The scores are a view of the vector; a failure here leaves them stale
  // until the next catch-up, which is no reason to lose the vector.
  (void)refresh_axes(track_id);
  return {};
}

Result<void> Store::put_fingerprint(std::int64_t track_id, std::string_view fingerprint, double duration_s) {
  TRY(db_.execute(
      "UPDATE tracks SET fingerprint = ?2, duration_s = ?3, status = 'embedded', error = NULL WHERE id = ?1", track_id,
      fingerprint, duration_s));
  return {};
}

Result<bool> Store::put_shared_audio_vec(const ListenTrack& track, std::string_view model_id,
                                         std::string_view preproc_version, std::span<const float> vec,
                                         std::string_view source, double coverage) {
  const auto bytes = encode_vector(vec);
  const bool stored = TRY(sql::immediate_transaction(db_, [&]() -> Result<bool> {
    const auto written = TRY(db_.execute(kPutSharedSql, track.id, model_id, preproc_version, as_blob(bytes), source,
                                         coverage, track.size, track.mtime));
    // An unchanged file leaves the queue even when its vector wasn't kept.
    TRY(db_.execute("DELETE FROM relisten WHERE track_id = ?1"
                    " AND EXISTS (SELECT 1 FROM tracks WHERE id = ?1 AND size = ?2 AND mtime = ?3)",
                    track.id, track.size, track.mtime));
    return written > 0;
  }));
  if (stored) (void)refresh_axes(track.id);
  return stored;
}

Result<bool> Store::put_local_audio_vec(const ListenTrack& track, std::string_view model_id,
                                        std::string_view preproc_version, std::span<const float> vec,
                                        double coverage) {
  return put_shared_audio_vec(track, model_id, preproc_version, vec, "local", coverage);
}

Result<std::uint64_t> Store::queue_relisten_below(std::string_view model_id, std::string_view preproc_version,
                                                  double target_coverage, std::string_view skip_status_a,
                                                  std::string_view skip_status_b) {
  const auto queued = TRY(db_.execute(
      "INSERT OR IGNORE INTO relisten (track_id, at)"
      " SELECT a.track_id, CAST(strftime('%s', 'now') AS INTEGER) FROM audio_vec a JOIN tracks t ON t.id = a.track_id"
      " WHERE a.model_id = ?1 AND a.preproc_version = ?2 AND COALESCE(a.coverage, 0) < ?3 - 1e-9"
      " AND t.status NOT IN ('new', 'error', ?4, ?5) AND t.duplicate_of IS NULL",
      model_id, preproc_version, target_coverage, skip_status_a, skip_status_b));
  return static_cast<std::uint64_t>(queued);
}

Result<void> Store::set_cache_status(std::int64_t track_id, std::string_view status) {
  TRY(db_.execute("UPDATE audio_vec SET cache_status = ?2 WHERE track_id = ?1", track_id, status));
  return {};
}

Result<void> Store::set_track_error(std::int64_t track_id, std::string_view error) {
  TRY(db_.execute("UPDATE tracks SET status = 'error', error = ?2 WHERE id = ?1", track_id, error));
  return {};
}

Result<std::optional<std::vector<float>>> Store::audio_vec(std::int64_t track_id, std::string_view model_id,
                                                           std::string_view preproc_version) {
  auto st = TRY(db_.prepare_cached(
      "SELECT vec FROM audio_vec WHERE track_id = ?1 AND model_id = ?2 AND preproc_version = ?3"));
  TRY(st->bind_all(track_id, model_id, preproc_version));
  return one_vector(st);
}

Result<std::optional<double>> Store::audio_coverage(std::int64_t track_id, std::string_view model_id,
                                                    std::string_view preproc_version) {
  return db_.query_optional<double>(
      "SELECT COALESCE(coverage, 0) FROM audio_vec WHERE track_id = ?1 AND model_id = ?2 AND preproc_version = ?3",
      track_id, model_id, preproc_version);
}

Result<std::optional<std::string>> Store::audio_vec_source(std::int64_t track_id) {
  return db_.query_optional<std::string>("SELECT source FROM audio_vec WHERE track_id = ?1", track_id);
}

Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> Store::audio_vectors(
    std::string_view model_id, std::string_view preproc_version) {
  std::vector<std::pair<std::int64_t, std::vector<float>>> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT a.track_id, a.vec FROM audio_vec a JOIN tracks t ON t.id = a.track_id"
      " WHERE a.model_id = ?1 AND a.preproc_version = ?2 AND t.status NOT IN ('remote', 'missing')"
      " AND t.duplicate_of IS NULL ORDER BY a.track_id"));
  TRY(st->bind_all(model_id, preproc_version));
  while (TRY(st->step())) out.emplace_back(st->int64(0), TRY(read_vector(*st, 1)));
  return out;
}

Result<ListenLists> Store::tracks_to_listen(std::string_view model_id, std::string_view preproc_version) {
  ListenLists lists;
  auto st = TRY(db_.prepare_cached(
      "SELECT t.id, t.path, t.size, t.mtime, t.status FROM tracks t"
      " WHERE t.fingerprint IS NOT NULL AND t.fingerprint <> ''"
      " AND t.status NOT IN ('new', 'error', 'remote', 'missing') AND t.duplicate_of IS NULL"
      " AND (NOT EXISTS (SELECT 1 FROM audio_vec a WHERE a.track_id = t.id AND a.model_id = ?1"
      " AND a.preproc_version = ?2) OR EXISTS (SELECT 1 FROM relisten r WHERE r.track_id = t.id))"
      " ORDER BY t.path"));
  TRY(st->bind_all(model_id, preproc_version));
  while (TRY(st->step())) {
    ListenTrack track{st->int64(0), st->text(1), st->int64(2), st->int64(3), st->text(4)};
    auto& list = folders::in_managed_folder(track.path) ? lists.managed : lists.others;
    list.push_back(std::move(track));
  }
  return lists;
}

Result<ListenBacklog> Store::listen_queue_counts(std::string_view model_id, std::string_view preproc_version) {
  const auto lists = TRY(tracks_to_listen(model_id, preproc_version));
  ListenBacklog backlog;
  for (const auto* list : {&lists.managed, &lists.others}) {
    for (const auto& track : *list) {
      const bool queued =
          TRY(db_.query_optional<std::int64_t>("SELECT 1 FROM relisten WHERE track_id = ?1", track.id)).has_value();
      const bool has_vector =
          TRY(db_.query_optional<std::int64_t>("SELECT 1 FROM audio_vec WHERE track_id = ?1", track.id)).has_value();
      if (queued) {
        ++backlog.queued;
      } else if (has_vector) {
        ++backlog.other_model;
      } else {
        ++backlog.never_listened;
      }
    }
  }
  return backlog;
}

Result<std::int64_t> Store::relisten_count() { return db_.query_one<std::int64_t>("SELECT COUNT(*) FROM relisten"); }

Result<std::vector<std::int64_t>> Store::flagged_tracks() {
  std::vector<std::int64_t> out;
  auto st = TRY(db_.prepare_cached("SELECT DISTINCT track_id FROM audio_vec WHERE cache_status = 'flagged'"));
  while (TRY(st->step())) out.push_back(st->int64(0));
  return out;
}

Result<std::vector<std::int64_t>> Store::identified_track_ids() {
  std::vector<std::int64_t> out;
  auto st = TRY(db_.prepare_cached("SELECT id FROM tracks WHERE length(mb_recording_id) = 36"));
  while (TRY(st->step())) out.push_back(st->int64(0));
  return out;
}

}  // namespace tolvar::core::store

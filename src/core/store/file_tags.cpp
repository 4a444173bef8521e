// A file's own tags (`mutant_tag`), the user's verdicts on fetched tags
// (`tag_verdict`), values waiting for a click (`tag_suggestion`) and cached
// release tracklists (`release_track`).
//
// The first two sync between devices: they are written as an update where
// the value differs and an insert where no row exists, and a removal leaves
// its row behind (an empty value, a zero verdict) for the op-log to carry.
// The other two are local, so replacing their rows is fine.

#include <fmt/format.h>

#include "base/clock.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

constexpr std::string_view kUpdateMutantTag =
    "UPDATE mutant_tag SET value = ?3, at = ?4 WHERE track_id = ?1 AND key = ?2 AND value IS NOT ?3";
constexpr std::string_view kInsertMutantTag =
    "INSERT INTO mutant_tag (track_id, key, value, at) SELECT ?1, ?2, ?3, ?4"
    " WHERE NOT EXISTS (SELECT 1 FROM mutant_tag WHERE track_id = ?1 AND key = ?2)";

Result<bool> write_mutant_tag(sql::Connection& db, std::int64_t track_id, std::string_view key, std::string_view value,
                              std::int64_t now) {
  return sql::update_then_insert(db, kUpdateMutantTag, kInsertMutantTag, track_id, key, value, now);
}

// The reader behind every verdict list. `condition` is program text, never a
// caller's: it is kept out of the public interface for that reason. The
// statement is prepared for each use and kept out of the statement cache.
Result<std::vector<TagVerdict>> tag_verdicts(sql::Connection& db, std::string_view condition, std::int64_t param) {
  auto st = TRY(db.prepare(fmt::format(
      "SELECT track_id, source, kind, name, verdict, at FROM tag_verdict WHERE verdict != 0 AND {}"
      " ORDER BY track_id, source, kind, name",
      condition)));
  TRY(st.bind(1, param));
  std::vector<TagVerdict> out;
  while (TRY(st.step())) {
    out.push_back({st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4), st.int64(5)});
  }
  return out;
}

TagSuggestion read_suggestion(sql::Statement& st) {
  return {st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4)};
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> Store::mutant_tags(std::int64_t track_id) {
  std::vector<std::pair<std::string, std::string>> out;
  auto st = TRY(db_.prepare_cached("SELECT key, value FROM mutant_tag WHERE track_id = ?1 AND value <> '' ORDER BY key"));
  TRY(st->bind(1, track_id));
  while (TRY(st->step())) out.emplace_back(st->text(0), st->text(1));
  return out;
}

Result<std::vector<std::tuple<std::string, std::string, std::int64_t>>> Store::mutant_tags_at(std::int64_t track_id) {
  std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
  auto st = TRY(db_.prepare_cached("SELECT key, value, at FROM mutant_tag WHERE track_id = ?1 ORDER BY key"));
  TRY(st->bind(1, track_id));
  while (TRY(st->step())) out.emplace_back(st->text(0), st->text(1), st->int64(2));
  return out;
}

Result<bool> Store::put_mutant_tag(std::int64_t track_id, std::string_view key, std::string_view value) {
  return write_mutant_tag(db_, track_id, key, value, base::clock().unix_seconds());
}

Result<bool> Store::clear_mutant_tag(std::int64_t track_id, std::string_view key) {
  // A tag that is already deleted, or was never there, keeps its time.
  return TRY(db_.execute("UPDATE mutant_tag SET value = '', at = ?3 WHERE track_id = ?1 AND key = ?2 AND value <> ''",
                         track_id, key, base::clock().unix_seconds())) > 0;
}

Result<std::int64_t> Store::put_mutant_tags(std::int64_t track_id,
                                            std::span<const std::pair<std::string, std::string>> tags) {
  const std::int64_t now = base::clock().unix_seconds();
  return sql::immediate_transaction(db_, [&]() -> Result<std::int64_t> {
    std::int64_t changed = 0;
    for (const auto& [key, value] : tags) {
      if (TRY(write_mutant_tag(db_, track_id, key, value, now))) ++changed;
    }
    return changed;
  });
}

Result<bool> Store::put_tag_verdict(std::int64_t track_id, std::string_view source, std::string_view kind,
                                    std::string_view name, std::int8_t verdict) {
  const std::int64_t sign = (verdict > 0) - (verdict < 0);
  return sql::update_then_insert(
      db_,
      "UPDATE tag_verdict SET verdict = ?5, at = ?6"
      " WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND name = ?4 AND verdict IS NOT ?5",
      "INSERT INTO tag_verdict (track_id, source, kind, name, verdict, at) SELECT ?1, ?2, ?3, ?4, ?5, ?6"
      " WHERE NOT EXISTS (SELECT 1 FROM tag_verdict WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND name = ?4)",
      track_id, source, kind, name, sign, base::clock().unix_seconds());
}

Result<std::vector<TagVerdict>> Store::track_tag_verdicts(std::int64_t track_id) {
  return tag_verdicts(db_, "track_id = ?1", track_id);
}

Result<void> Store::put_tag_suggestion(std::int64_t track_id, std::string_view field, std::string_view value,
                                       std::string_view source) {
  TRY(db_.execute("INSERT OR REPLACE INTO tag_suggestion (track_id, field, value, source, at) VALUES (?1, ?2, ?3, ?4, ?5)",
                  track_id, field, value, source, base::clock().unix_seconds()));
  return {};
}

Result<std::vector<TagSuggestion>> Store::tag_suggestions(std::optional<std::int64_t> track_id) {
  std::vector<TagSuggestion> out;
  auto st = TRY(db_.prepare_cached(
      track_id ? "SELECT track_id, field, value, source, at FROM tag_suggestion WHERE track_id = ?1 ORDER BY track_id, field"
               : "SELECT track_id, field, value, source, at FROM tag_suggestion ORDER BY track_id, field"));
  if (track_id) TRY(st->bind(1, *track_id));
  while (TRY(st->step())) out.push_back(read_suggestion(*st));
  return out;
}

Result<std::optional<TagSuggestion>> Store::take_tag_suggestions(std::int64_t track_id, std::string_view field) {
  return sql::immediate_transaction(db_, [&]() -> Result<std::optional<TagSuggestion>> {
    std::optional<TagSuggestion> taken;
    {
      auto st = TRY(db_.prepare_cached(
          "SELECT track_id, field, value, source, at FROM tag_suggestion WHERE track_id = ?1 AND field = ?2"));
      TRY(st->bind_all(track_id, field));
      if (TRY(st->step())) taken = read_suggestion(*st);
    }
    TRY(db_.execute("DELETE FROM tag_suggestion WHERE track_id = ?1 AND field = ?2", track_id, field));
    return taken;
  });
}

Result<std::vector<ReleaseTrack>> Store::release_tracks(std::string_view release_id) {
  std::vector<ReleaseTrack> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT disc, pos, recording_id, title, length_ms FROM release_track WHERE release_id = ?1 ORDER BY disc, pos"));
  TRY(st->bind(1, release_id));
  while (TRY(st->step())) out.push_back({st->int64(0), st->int64(1), st->text(2), st->text(3), st->opt_int64(4)});
  return out;
}

Result<void> Store::put_release_tracks(std::string_view release_id, std::span<const ReleaseTrack> tracks) {
  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    TRY(db_.execute("DELETE FROM release_track WHERE release_id = ?1", release_id));
    for (const auto& t : tracks) {
      // A (disc, pos) given twice keeps the later track.
      TRY(db_.execute(
          "INSERT OR REPLACE INTO release_track (release_id, disc, pos, recording_id, title, length_ms)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          release_id, t.disc, t.pos, t.recording_id, t.title, t.length_ms));
    }
    return {};
  });
}

}  // namespace tolvar::core::store

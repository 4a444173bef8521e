// What the program learns about a song from outside the user's hands: text
// tags in `text_tag` and structured fields in `track_field`. The replaces
// compare before they write, so fetching the same values again leaves the
// rows, and the text vector's dirty flag, alone.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/store/sources.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// A row's key beside its track id: (source, kind, level, name) of a tag,
// (source, level, field, value) of a field.
using RowKey = std::array<std::string, 4>;

struct RowKeyHash {
  std::size_t operator()(const RowKey& key) const noexcept {
    std::size_t h = 0;
    for (const auto& part : key) h ^= std::hash<std::string>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

template <class V>
using RowMap = std::unordered_map<RowKey, V, RowKeyHash>;

// The user's own tags: a replace neither reads nor writes them.
constexpr std::string_view kYou = "You";
constexpr std::string_view kTitleKind = "title";
// Plugin and user data among the fields, kept through every replace.
constexpr std::string_view kUserLevel = "user";

bool scope_covers(const ReplaceScope& scope, std::string_view source, std::string_view level) {
  if (!scope) return true;
  for (const auto& pair : *scope) {
    if (pair.source == source && (pair.level == level || pair.level == kAnyLevel)) return true;
  }
  return false;
}

const std::string& finish_tags_sql() {
  // Status always; the dirty flag only when a tag row changed.
  static const std::string sql =
      "UPDATE tracks SET status = 'tagged', text_dirty = CASE WHEN ?2 THEN 1 ELSE text_dirty END, source_count = " +
      std::string(kSourceCountQuery) + " WHERE id = ?1";
  return sql;
}

}  // namespace

Result<std::vector<std::int64_t>> Store::tracks_with_text_tags() {
  std::vector<std::int64_t> out;
  auto st = TRY(db_.prepare_cached("SELECT DISTINCT track_id FROM text_tag ORDER BY track_id"));
  while (TRY(st->step())) out.push_back(st->int64(0));
  return out;
}

Result<std::vector<TagTriple>> Store::distinct_text_tags() {
  std::vector<TagTriple> out;
  auto st = TRY(db_.prepare_cached("SELECT DISTINCT source, kind, name FROM text_tag ORDER BY source, kind, name"));
  while (TRY(st->step())) out.push_back({st->text(0), st->text(1), st->text(2)});
  return out;
}

Result<std::vector<TextTag>> Store::visible_text_tags(std::int64_t track_id) {
  std::vector<TextTag> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT t.source, t.kind, t.level, t.name, t.weight FROM text_tag t WHERE t.track_id = ?1"
      " AND NOT EXISTS (SELECT 1 FROM tag_hidden h WHERE h.track_id = t.track_id AND h.source = t.source"
      " AND h.kind = t.kind AND h.name = t.name)"));
  TRY(st->bind(1, track_id));
  while (TRY(st->step())) {
    out.push_back({st->text(0), st->text(1), st->text(2), st->text(3), static_cast<float>(st->real(4))});
  }
  return out;
}

Result<std::vector<TrackField>> Store::track_fields(std::int64_t track_id) {
  std::vector<TrackField> out;
  auto st = TRY(db_.prepare_cached(
      "SELECT source, level, field, value FROM track_field WHERE track_id = ?1 ORDER BY field, source, level, ord"));
  TRY(st->bind(1, track_id));
  while (TRY(st->step())) out.push_back({st->text(0), st->text(1), st->text(2), st->text(3)});
  return out;
}

Result<void> Store::replace_text_tags(std::int64_t track_id, const ReplaceScope& scope, std::span<const TextTag> tags) {
  // The new set in first-seen order; a key named twice takes its later weight.
  std::vector<std::pair<RowKey, float>> wanted;
  RowMap<std::size_t> wanted_at;
  // A new title from a source displaces that source's old title at the same level.
  std::set<std::pair<std::string, std::string>> title_levels;
  for (const auto& tag : tags) {
    if (tag.source == kYou) continue;
    RowKey key{tag.source, tag.kind, tag.level, tag.name};
    if (auto it = wanted_at.find(key); it != wanted_at.end()) {
      wanted[it->second].second = tag.weight;
    } else {
      wanted_at.emplace(key, wanted.size());
      wanted.emplace_back(std::move(key), tag.weight);
    }
    if (tag.kind == kTitleKind) title_levels.emplace(tag.source, tag.level);
  }

  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    std::vector<std::pair<RowKey, float>> existing;
    {
      auto st = TRY(db_.prepare_cached(
          "SELECT source, kind, level, name, weight FROM text_tag WHERE track_id = ?1 AND source <> 'You'"));
      TRY(st->bind(1, track_id));
      while (TRY(st->step())) {
        existing.emplace_back(RowKey{st->text(0), st->text(1), st->text(2), st->text(3)},
                              static_cast<float>(st->real(4)));
      }
    }

    std::int64_t changed = 0;
    RowMap<float> kept;
    for (auto& [key, weight] : existing) {
      if (wanted_at.contains(key)) {
        kept.emplace(std::move(key), weight);
        continue;
      }
      const auto& [source, kind, level, name] = key;
      const bool displaced_title = kind == kTitleKind && title_levels.contains({source, level});
      if (!scope_covers(scope, source, level) && !displaced_title) continue;
      auto st = TRY(db_.prepare_cached(
          "DELETE FROM text_tag WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND level = ?4 AND name = ?5"));
      TRY(st->bind_all(track_id, source, kind, level, name));
      changed += TRY(st->run());
    }

    for (const auto& [key, weight] : wanted) {
      const auto& [source, kind, level, name] = key;
      auto old = kept.find(key);
      // Compared in single precision, as the weights are carried; NaN never matches.
      if (old != kept.end() && old->second == weight) continue;
      const std::string_view sql =
          old != kept.end()
              ? "UPDATE text_tag SET weight = ?6 WHERE track_id = ?1 AND source = ?2 AND kind = ?3 AND level = ?4"
                " AND name = ?5"
              : "INSERT INTO text_tag (track_id, source, kind, level, name, weight) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
      auto st = TRY(db_.prepare_cached(sql));
      // SQLite keeps a NaN as NULL, which the NOT NULL weight refuses: such a
      // tag would fail its whole replace on every fetch. It is stored as 0.
      TRY(st->bind_all(track_id, source, kind, level, name, std::isnan(weight) ? 0.0 : static_cast<double>(weight)));
      changed += TRY(st->run());
    }

    // Under the user's own title, fetched titles stay stored but out of sight.
    TRY(db_.execute(
        "INSERT INTO tag_hidden (track_id, source, kind, name)"
        " SELECT DISTINCT t.track_id, t.source, t.kind, t.name FROM text_tag t"
        " WHERE t.track_id = ?1 AND t.kind = 'title' AND t.source <> 'You'"
        " AND EXISTS (SELECT 1 FROM field_override o WHERE o.track_id = ?1 AND o.field = 'title')"
        " AND NOT EXISTS (SELECT 1 FROM tag_hidden h WHERE h.track_id = ?1 AND h.source = t.source"
        " AND h.kind = t.kind AND h.name = t.name)",
        track_id));

    TRY(db_.execute(finish_tags_sql(), track_id, changed > 0));
    return {};
  });
}

Result<void> Store::replace_track_fields(std::int64_t track_id, const ReplaceScope& scope,
                                         std::span<const TrackField> fields) {
  // Each value's position among the given values of its field, counted with
  // the dropped repeats so the values after one keep their place.
  std::vector<std::pair<RowKey, std::int64_t>> wanted;
  RowMap<std::int64_t> wanted_ord;
  std::map<std::array<std::string, 3>, std::int64_t> next_ord;
  for (const auto& f : fields) {
    const std::int64_t ord = next_ord[{f.source, f.level, f.field}]++;
    RowKey key{f.source, f.level, f.field, f.value};
    if (wanted_ord.emplace(key, ord).second) wanted.emplace_back(std::move(key), ord);
  }

  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    std::vector<std::pair<RowKey, std::int64_t>> existing;
    {
      auto st = TRY(db_.prepare_cached("SELECT source, level, field, value, ord FROM track_field WHERE track_id = ?1"));
      TRY(st->bind(1, track_id));
      while (TRY(st->step())) {
        existing.emplace_back(RowKey{st->text(0), st->text(1), st->text(2), st->text(3)}, st->int64(4));
      }
    }

    RowMap<std::int64_t> kept;
    for (auto& [key, ord] : existing) {
      if (wanted_ord.contains(key)) {
        kept.emplace(std::move(key), ord);
        continue;
      }
      const auto& [source, level, field, value] = key;
      if (level == kUserLevel || !scope_covers(scope, source, level)) continue;
      auto st = TRY(db_.prepare_cached(
          "DELETE FROM track_field WHERE track_id = ?1 AND source = ?2 AND level = ?3 AND field = ?4 AND value = ?5"));
      TRY(st->bind_all(track_id, source, level, field, value));
      TRY(st->run());
    }

    for (const auto& [key, ord] : wanted) {
      const auto& [source, level, field, value] = key;
      auto old = kept.find(key);
      if (old != kept.end() && old->second == ord) continue;
      const std::string_view sql =
          old != kept.end()
              ? "UPDATE track_field SET ord = ?6 WHERE track_id = ?1 AND source = ?2 AND level = ?3 AND field = ?4"
                " AND value = ?5"
              : "INSERT INTO track_field (track_id, source, level, field, value, ord) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
      auto st = TRY(db_.prepare_cached(sql));
      TRY(st->bind_all(track_id, source, level, field, value, ord));
      TRY(st->run());
    }
    return {};
  });
}

}  // namespace tolvar::core::store

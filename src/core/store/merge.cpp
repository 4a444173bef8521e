// Album merges and the flat table that lets any query resolve them in one join.

#include "core/store/merge.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// Only U+0020, as the database's trim.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Only A to Z, as the database's lower.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

AlbumMerge read_merge(sql::Statement& st) {
  return AlbumMerge{st.text(0), st.text(1), st.text(2), st.opt_text(3), st.opt_text(4), st.int64(5)};
}

constexpr std::string_view kAllMerges = "SELECT from_key, into_key, title, album_artist, art_key, at FROM album_merge";

}  // namespace

std::string text_key(const std::optional<std::string>& album_artist, const std::optional<std::string>& artist,
                     std::string_view album) {
  std::string_view who = album_artist ? trim_spaces(*album_artist) : std::string_view();
  if (who.empty()) who = artist ? trim_spaces(*artist) : std::string_view();
  return fmt::format("{}|{}", lower_ascii(who), lower_ascii(trim_spaces(album)));
}

std::string merge_join(std::string_view alias) {
  return fmt::format(
      "LEFT JOIN album_merge_flat am ON am.from_key = lower(trim(COALESCE(NULLIF(trim({0}.album_artist), ''), "
      "{0}.artist, ''))) || '|' || lower(trim({0}.album))",
      alias);
}

MergeMap merge_map(std::vector<AlbumMerge> rows) {
  MergeMap map;
  for (auto& r : rows) {
    if (r.into_key == r.from_key) continue;
    std::string key = r.from_key;
    map.insert_or_assign(std::move(key), std::move(r));
  }
  // Each pass walks every chain; a cycle loses its newest merge and the pass
  // starts again, so which rows go doesn't depend on the visiting order.
  for (bool broke = true; broke;) {
    broke = false;
    for (const auto& [start, _] : map) {
      std::vector<std::string> path{start};
      std::string current = start;
      for (auto it = map.find(current); it != map.end(); it = map.find(current)) {
        const std::string& next = it->second.into_key;
        auto on_path = std::ranges::find(path, next);
        if (on_path == path.end()) {
          path.push_back(next);
          current = next;
          continue;
        }
        const AlbumMerge* newest = nullptr;
        for (auto k = on_path; k != path.end(); ++k) {
          const AlbumMerge& m = map.at(*k);
          if (newest == nullptr || m.at > newest->at || (m.at == newest->at && m.from_key > newest->from_key)) {
            newest = &m;
          }
        }
        map.erase(std::string(newest->from_key));
        broke = true;
        break;
      }
      if (broke) break;
    }
  }
  return map;
}

const AlbumMerge* resolve_merge(const MergeMap& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end()) return nullptr;
  const AlbumMerge* row = &it->second;
  for (int step = 0; step < 8; ++step) {
    auto next = map.find(row->into_key);
    if (next == map.end()) break;
    row = &next->second;
  }
  return row;
}

Result<void> refresh_flat(Store& store) {
  if (!TRY(table_exists(store, "album_merge")) || !TRY(table_exists(store, "album_merge_flat"))) return {};
  auto& db = store.db();
  std::vector<AlbumMerge> rows;
  {
    auto st = TRY(db.prepare_cached(kAllMerges));
    while (TRY(st->step())) rows.push_back(read_merge(*st));
  }
  const MergeMap map = merge_map(rows);
  TRY(db.execute("DELETE FROM album_merge_flat"));
  for (const auto& row : rows) {
    if (const AlbumMerge* end = resolve_merge(map, row.from_key)) {
      TRY(db.execute(
          "INSERT OR REPLACE INTO album_merge_flat (from_key, title, album_artist, art_key) VALUES (?1, ?2, ?3, ?4)",
          row.from_key, end->title, end->album_artist, end->art_key));
    }
  }
  return {};
}

Result<std::optional<std::string>> Store::album_text_key(std::int64_t track_id) {
  auto st = TRY(db_.prepare_cached("SELECT album_artist, artist, album FROM tracks WHERE id = ?1"));
  TRY(st->bind_all(track_id));
  if (!TRY(st->step())) return std::optional<std::string>();
  const auto album = st->opt_text(2);
  if (!album || base::trim_white_space(*album).empty()) return std::optional<std::string>();
  return std::optional<std::string>(text_key(st->opt_text(0), st->opt_text(1), *album));
}

Result<MergeMap> Store::load_merge_map() {
  if (!TRY(table_exists(*this, "album_merge"))) return MergeMap{};
  std::vector<AlbumMerge> rows;
  auto st = TRY(db_.prepare_cached(kAllMerges));
  while (TRY(st->step())) rows.push_back(read_merge(*st));
  return merge_map(std::move(rows));
}

Result<std::optional<FlatMerge>> Store::album_merge_of(std::int64_t track_id) {
  if (!TRY(table_exists(*this, "album_merge_flat"))) return std::optional<FlatMerge>();
  static const std::string kSql = "SELECT am.from_key, am.title, am.album_artist, am.art_key FROM tracks t " +
                                  merge_join("t") + " WHERE t.id = ?1 AND am.from_key IS NOT NULL";
  auto st = TRY(db_.prepare_cached(kSql));
  TRY(st->bind_all(track_id));
  if (!TRY(st->step())) return std::optional<FlatMerge>();
  return std::optional<FlatMerge>(FlatMerge{st->text(0), st->text(1), st->opt_text(2), st->opt_text(3)});
}

Result<std::unordered_map<std::int64_t, std::pair<std::string, std::optional<std::string>>>> Store::merged_titles() {
  std::unordered_map<std::int64_t, std::pair<std::string, std::optional<std::string>>> titles;
  if (!TRY(table_exists(*this, "album_merge_flat"))) return titles;
  std::unordered_map<std::string, std::pair<std::string, std::optional<std::string>>> flat;
  {
    auto st = TRY(db_.prepare_cached("SELECT from_key, title, album_artist FROM album_merge_flat"));
    while (TRY(st->step())) flat.emplace(st->text(0), std::pair(st->text(1), st->opt_text(2)));
  }
  if (flat.empty()) return titles;
  // The same join as merge_join's, with the key worked out here: evaluating
  // the key expression costs SQLite more than reading every track.
  auto st = TRY(db_.prepare_cached("SELECT id, album_artist, artist, album FROM tracks WHERE album IS NOT NULL"));
  while (TRY(st->step())) {
    const auto it = flat.find(text_key(st->opt_text(1), st->opt_text(2), st->text(3)));
    if (it != flat.end()) titles.emplace(st->int64(0), it->second);
  }
  return titles;
}

Result<std::vector<AlbumMerge>> Store::merges_touching(std::span<const std::int64_t> track_ids) {
  std::unordered_set<std::string> keys;
  for (auto id : track_ids) {
    if (auto key = TRY(album_text_key(id))) keys.insert(std::move(*key));
  }
  std::vector<AlbumMerge> touching;
  auto st = TRY(db_.prepare_cached(kAllMerges));
  while (TRY(st->step())) {
    auto row = read_merge(*st);
    if (keys.contains(row.from_key) || keys.contains(row.into_key)) touching.push_back(std::move(row));
  }
  return touching;
}

Result<std::unordered_map<std::int64_t, std::string>> Store::original_titles() {
  std::unordered_map<std::int64_t, std::string> titles;
  auto st = TRY(db_.prepare_cached(
      "SELECT id, title_original FROM tracks WHERE mb_recording_id IS NOT NULL AND title_original IS NOT NULL"));
  while (TRY(st->step())) titles.emplace(st->int64(0), st->text(1));
  return titles;
}

}  // namespace tolvar::core::store

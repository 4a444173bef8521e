// Tracks whose files a scan didn't find, copies of one song, and carrying a
// track's user data over to another row.

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "core/analysis/fingerprint.h"
#include "core/folders/folder_state.h"
#include "core/store/paths.h"
#include "core/store/sources.h"
#include "core/store/store.h"

namespace tolvar::core::store {

Result<std::int64_t> Store::prune_missing_under(std::span<const std::string> roots,
                                                const std::unordered_set<std::string>& seen) {
  std::vector<std::string> prefixes;
  for (const auto& r : roots) prefixes.push_back(folder_prefix(r));

  std::vector<std::pair<std::int64_t, std::string>> tracks;
  {
    auto st = TRY(db_.prepare_cached("SELECT id, path FROM tracks WHERE status NOT IN ('remote', 'missing')"));
    while (TRY(st->step())) tracks.emplace_back(st->int64(0), st->text(1));
  }
  return sql::immediate_transaction(db_, [&]() -> Result<std::int64_t> {
    std::int64_t marked = 0;
    for (const auto& [id, path] : tracks) {
      const std::string norm = normalised_path(path);
      const bool under = std::ranges::any_of(prefixes, [&](const std::string& p) { return norm.starts_with(p); });
      if (!under || seen.contains(path)) continue;
      marked += TRY(db_.execute("UPDATE tracks SET missing_was = status, status = ?2 WHERE id = ?1", id,
                                status_text(TrackStatus::Missing)));
    }
    return marked;
  });
}

Result<DuplicateCounts> Store::link_duplicates() {
  struct Candidate {
    std::int64_t id;
    std::string path;
    std::string recording;
    std::optional<std::string> release;
    std::optional<std::string> fingerprint;
  };
  std::vector<Candidate> cands;
  {
    auto st = TRY(db_.prepare_cached(
        "SELECT id, path, mb_recording_id, COALESCE(mb_release_id, mb_release_group_id), fingerprint FROM tracks"
        " WHERE status NOT IN ('remote', 'missing') AND mb_recording_id IS NOT NULL"
        " AND (COALESCE(mb_release_id, mb_release_group_id) IS NOT NULL"
        "      OR (fingerprint IS NOT NULL AND fingerprint <> ''))"));
    while (TRY(st->step())) {
      auto fp = st->opt_text(4);
      if (fp && fp->empty()) fp.reset();
      cands.push_back({st->int64(0), st->text(1), st->text(2), st->opt_text(3), std::move(fp)});
    }
  }

  std::vector<std::size_t> parent(cands.size());
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };

  std::unordered_map<std::string, std::size_t> first_with;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    const auto& c = cands[i];
    std::vector<std::string> keys;
    if (c.release) keys.push_back(fmt::format("r:{}|{}", c.recording, *c.release));
    if (c.fingerprint) keys.push_back("f:" + *c.fingerprint);
    for (const auto& key : keys) {
      auto [it, fresh] = first_with.try_emplace(key, i);
      if (fresh) continue;
      const std::size_t j = it->second;
      if (key.starts_with("r:") && c.fingerprint && cands[j].fingerprint && *c.fingerprint != *cands[j].fingerprint) {
        // Same recording on the same release, but is it the same audio?
        auto similarity = analysis::fingerprints_match(*c.fingerprint, *cands[j].fingerprint);
        if (similarity && *similarity < 0.7f) continue;
      }
      parent[find(i)] = find(j);
    }
  }

  std::unordered_map<std::size_t, std::vector<std::size_t>> groups;
  std::vector<std::size_t> roots_in_order;
  for (std::size_t i = 0; i < cands.size(); ++i) {
    auto [it, fresh] = groups.try_emplace(find(i));
    if (fresh) roots_in_order.push_back(it->first);
    it->second.push_back(i);
  }

  DuplicateCounts counts;
  std::vector<std::optional<std::int64_t>> target(cands.size());
  for (auto root : roots_in_order) {
    auto& members = groups[root];
    if (members.size() < 2) continue;
    struct SortKey {
      bool in_duplicates;
      bool managed;
      std::int64_t id;
      auto operator<=>(const SortKey&) const = default;
    };
    std::vector<std::pair<SortKey, std::size_t>> keyed;
    for (auto m : members) {
      const bool dup = normalised_path(cands[m].path).find("/duplicates/") != std::string::npos;
      keyed.push_back({{dup, folders::in_managed_folder(cands[m].path), cands[m].id}, m});
    }
    std::ranges::sort(keyed, {}, &std::pair<SortKey, std::size_t>::first);
    const std::int64_t keeper = cands[keyed.front().second].id;
    for (std::size_t k = 1; k < keyed.size(); ++k) target[keyed[k].second] = keeper;
    ++counts.groups;
    counts.duplicates += keyed.size() - 1;
  }

  TRY(sql::immediate_transaction(db_, [&]() -> Result<void> {
    TRY(db_.execute(
        "UPDATE tracks SET duplicate_of = NULL WHERE duplicate_of IS NOT NULL"
        " AND (status IN ('remote', 'missing') OR mb_recording_id IS NULL)"));
    for (std::size_t i = 0; i < cands.size(); ++i) {
      TRY(db_.execute("UPDATE tracks SET duplicate_of = ?2 WHERE id = ?1 AND duplicate_of IS NOT ?2", cands[i].id,
                      target[i]));
    }
    return {};
  }));
  return counts;
}

Result<void> Store::move_track_data(std::int64_t from, std::int64_t to) {
  return sql::immediate_transaction(db_, [&]() -> Result<void> {
    if (TRY(table_exists(*this, "sync_item"))) {
      TRY(db_.execute(
          "UPDATE sync_item SET track_id = ?2 WHERE track_id = ?1"
          " AND NOT EXISTS (SELECT 1 FROM sync_item WHERE track_id = ?2)",
          from, to));
    }

    // Copies the old track's rows onto the new one, replacing any it had,
    // then drops the old rows. Table names come from our own list only.
    auto carry = [&](std::string_view table, std::string_view extra) -> Result<void> {
      std::vector<std::string> cols;
      {
        auto st = TRY(db_.prepare(fmt::format("PRAGMA table_info({})", table)));
        while (TRY(st.step())) {
          auto name = st.text(1);
          if (name != "track_id") cols.push_back(std::move(name));
        }
      }
      std::string list;
      for (const auto& c : cols) list += (list.empty() ? "" : ", ") + c;
      TRY(db_.execute(fmt::format("INSERT OR REPLACE INTO {0} (track_id, {1}) SELECT ?2, {1} FROM {0}"
                                  " WHERE track_id = ?1{2}",
                                  table, list, extra),
                      from, to));
      TRY(db_.execute(fmt::format("DELETE FROM {} WHERE track_id = ?1{}", table, extra), from));
      return {};
    };

    for (std::string_view table : {"lyrics", "lyrics_lookup"}) {
      const auto has = TRY(db_.query_optional<std::int64_t>(
          fmt::format("SELECT 1 FROM {} WHERE track_id = ?1 LIMIT 1", table), from));
      if (has) TRY(carry(table, ""));
    }
    for (std::string_view table : {"field_override", "tag_hidden", "text_tag", "few_pick_tag", "few_pick_field"}) {
      if (!TRY(table_exists(*this, table))) continue;
      TRY(carry(table, table == "text_tag" ? " AND source = 'You'" : ""));
    }

    TRY(db_.execute("UPDATE plays SET track_id = ?2 WHERE track_id = ?1", from, to));
    TRY(db_.execute("UPDATE edits SET track_id = ?2 WHERE track_id = ?1", from, to));

    static const std::string kRecount =
        std::string("UPDATE tracks SET text_dirty = 1, source_count = ") + std::string(kSourceCountQuery) +
        " WHERE id = ?1";
    TRY(db_.execute(kRecount, from));
    TRY(db_.execute(kRecount, to));
    return {};
  });
}

}  // namespace tolvar::core::store

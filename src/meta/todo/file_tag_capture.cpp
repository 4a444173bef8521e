#include "meta/todo/file_tag_capture.h"

#include <cstdio>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "core/store/store.h"
#include "meta/pipeline/commit_batches.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::todo {

namespace {

using core::store::Store;
using core::store::TrackStatus;

constexpr std::int64_t kCatchUpLimit = 2000;

// The table predates this code in some libraries with a wider key, so an
// entry is replaced by deleting and inserting rather than by an upsert that
// needs the (track, key) key.
base::Result<void> ensure_capture_table(Store& store) {
  return store.db().execute_batch(
      "CREATE TABLE IF NOT EXISTS mutant_capture (track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,"
      "          key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (track_id, key))");
}

base::Result<void> put_capture(Store& store, std::int64_t track_id, std::string_view key, std::string_view value) {
  TRY(store.db().execute("DELETE FROM mutant_capture WHERE track_id = ?1 AND key = ?2", track_id, key));
  TRY(store.db().execute("INSERT OR IGNORE INTO mutant_capture (track_id, key, value) VALUES (?1, ?2, ?3)", track_id,
                         key, value));
  return {};
}

base::Result<std::unordered_map<std::string, std::string>> previous_capture(Store& store, std::int64_t track_id) {
  std::unordered_map<std::string, std::string> out;
  auto st = TRY(store.db().prepare_cached("SELECT key, value FROM mutant_capture WHERE track_id = ?1"));
  TRY(st->bind_all(track_id));
  while (TRY(st->step())) out[st->text(0)] = st->text(1);
  return out;
}

base::Result<std::vector<std::int64_t>> ids_of(Store& store, std::string_view sql, std::string_view mark_key,
                                              std::int64_t limit) {
  std::vector<std::int64_t> ids;
  auto st = TRY(store.db().prepare_cached(sql));
  TRY(st->bind(1, core::store::status_text(TrackStatus::Remote)));
  TRY(st->bind(2, core::store::status_text(TrackStatus::Missing)));
  if (mark_key.empty()) {
    TRY(st->bind(3, limit));
  } else {
    TRY(st->bind(3, mark_key));
    TRY(st->bind(4, kReaderMarkValue));
    TRY(st->bind(5, limit));
  }
  while (TRY(st->step())) ids.push_back(st->int64(0));
  return ids;
}

void say_failed(std::string_view path, const base::Error& error) {
  fmt::print(stderr, "tolvar: mutant tags {}: {}\n", path, error.chain());
}

// Captures the song's file by its stored path; a song without a row is
// skipped, a failure is named and skipped. The rows that changed.
std::int64_t capture_by_id(Store& store, std::int64_t id) {
  auto path = store.db().query_optional<std::string>("SELECT path FROM tracks WHERE id = ?1", id);
  if (!path || !*path) return 0;
  auto changed = capture_file_tags(store, id, **path);
  if (!changed) {
    say_failed(**path, changed.error());
    return 0;
  }
  return *changed;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_raw_tags(const std::filesystem::path& path) {
  const tags::FileTags tags = tags::read_file_tags_plain(path);
  std::vector<std::pair<std::string, std::string>> out;
  std::map<std::string, std::size_t> at;
  for (const auto& [key, value] : tags.pairs) {
    if (auto it = at.find(key); it != at.end()) {
      out[it->second].second += '\0';
      out[it->second].second += value;
      continue;
    }
    at.emplace(key, out.size());
    out.emplace_back(key, value);
  }
  return out;
}

base::Result<std::int64_t> capture_file_tags(Store& store, std::int64_t track_id, const std::filesystem::path& path) {
  const auto entries = read_raw_tags(path);
  TRY(ensure_capture_table(store));
  TRY(put_capture(store, track_id, kReaderMarkKey, kReaderMarkValue));
  if (entries.empty()) {
    if (!base::read_file_meta(path)) return 0;  // the file is gone
    TRY(store.db().execute("INSERT OR IGNORE INTO mutant_capture (track_id, key, value) VALUES (?1, '', '')",
                           track_id));
    return 0;
  }
  std::unordered_map<std::string, std::string> noted;
  for (auto& [key, value, at] : TRY(store.mutant_tags_at(track_id))) noted[key] = value;
  const auto captured = TRY(previous_capture(store, track_id));

  std::vector<std::pair<std::string, std::string>> noting;
  std::vector<const std::pair<std::string, std::string>*> capture;
  for (const auto& entry : entries) {
    const auto it = noted.find(entry.first);
    if (it == noted.end()) {
      noting.push_back(entry);
      capture.push_back(&entry);
    } else if (it->second == entry.second) {
      capture.push_back(&entry);
    } else {
      // The file changed since it was read last; its new value is noted
      // only when nobody edited the noted one here since.
      const auto last = captured.find(entry.first);
      if (!it->second.empty() && last != captured.end() && last->second == it->second) {
        noting.push_back(entry);
        capture.push_back(&entry);
      }
    }
  }
  const std::int64_t changed = TRY(store.put_mutant_tags(track_id, noting));
  for (const auto* entry : capture) TRY(put_capture(store, track_id, entry->first, entry->second));
  return changed;
}

base::Result<std::int64_t> capture_track_file_tags(Store& store, std::span<const std::int64_t> track_ids) {
  std::int64_t sum = 0;
  pipeline::CommitBatches commits(store.db(), true);
  for (const std::int64_t id : track_ids) {
    if (!TRY(store.mutant_tags_at(id)).empty()) continue;
    sum += capture_by_id(store, id);
    TRY(commits.after_song());
  }
  return sum;
}

base::Result<std::int64_t> capture_missing(Store& store, std::int64_t limit) {
  TRY(ensure_capture_table(store));
  const auto ids = TRY(ids_of(store,
                              "SELECT id FROM tracks t WHERE status NOT IN (?1, ?2) AND NOT EXISTS (SELECT 1 FROM "
                              "mutant_tag m WHERE m.track_id = t.id) AND NOT EXISTS (SELECT 1 FROM mutant_capture c "
                              "WHERE c.track_id = t.id) ORDER BY id LIMIT ?3",
                              {}, limit));
  return capture_track_file_tags(store, ids);
}

base::Result<std::int64_t> capture_all_missing(Store& store) { return capture_missing(store, kCatchUpLimit); }

base::Result<std::int64_t> recapture_outdated(Store& store, std::int64_t limit) {
  TRY(ensure_capture_table(store));
  const auto ids = TRY(ids_of(store,
                              "SELECT id FROM tracks t WHERE status NOT IN (?1, ?2) AND lower(path) LIKE '%.mp3' AND "
                              "EXISTS (SELECT 1 FROM mutant_capture c WHERE c.track_id = t.id) AND NOT EXISTS (SELECT "
                              "1 FROM mutant_capture c WHERE c.track_id = t.id AND c.key = ?3 AND c.value = ?4) "
                              "ORDER BY id LIMIT ?5",
                              kReaderMarkKey, limit));
  std::int64_t sum = 0;
  pipeline::CommitBatches commits(store.db(), true);
  for (const std::int64_t id : ids) {
    sum += capture_by_id(store, id);
    TRY(commits.after_song());
  }
  return sum;
}

base::Result<std::int64_t> capture_new_file_tags(Store& store) {
  std::int64_t sum = 0;
  pipeline::CommitBatches commits(store.db(), true);
  for (const auto& row : TRY(store.tracks_with_status(TrackStatus::New))) {
    auto changed = capture_file_tags(store, row.id, row.path);
    if (changed) {
      sum += *changed;
    } else {
      say_failed(row.path, changed.error());
    }
    TRY(commits.after_song());
  }
  return sum;
}

}  // namespace tolvar::meta::todo

#include "meta/pipeline/listening_queue.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "core/folders/folder_state.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "meta/todo/song_counts.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::meta::pipeline {

using base::Result;

namespace {

constexpr std::size_t kUpcoming = 50;

struct FileVersion {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// One lock per memory, held only for the lookup or the update: never while
// the store is read.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

Guarded<std::vector<std::int64_t>>& upcoming() {
  static Guarded<std::vector<std::int64_t>> g;
  return g;
}
Guarded<std::unordered_map<std::int64_t, FileVersion>>& skips() {
  static Guarded<std::unordered_map<std::int64_t, FileVersion>> g;
  return g;
}
Guarded<std::unordered_map<std::int64_t, std::chrono::steady_clock::time_point>>& deferrals() {
  static Guarded<std::unordered_map<std::int64_t, std::chrono::steady_clock::time_point>> g;
  return g;
}
Guarded<std::optional<todo::TodoSettings>>& settings() {
  static Guarded<std::optional<todo::TodoSettings>> g;
  return g;
}
// The counts of the managed songs, kept until the settings change; its lock
// is held while they are computed so two callers don't count twice.
Guarded<std::optional<std::unordered_map<std::int64_t, std::uint64_t>>>& cached_counts() {
  static Guarded<std::optional<std::unordered_map<std::int64_t, std::uint64_t>>> g;
  return g;
}

Result<core::store::ListenLists> read_lists(core::store::Store& store) {
  return store.tracks_to_listen(core::models::kAudioModelId, core::models::kAudioPreprocVersion);
}

// Counts for every id asked for, from the cache where it has them.
Result<std::unordered_map<std::int64_t, std::uint64_t>> song_counts(core::store::Store& store,
                                                                    const std::vector<std::int64_t>& ids) {
  auto& cache = cached_counts();
  std::lock_guard lock(cache.mutex);
  std::vector<std::int64_t> missing;
  if (!cache.value) cache.value.emplace();
  for (const std::int64_t id : ids) {
    if (!cache.value->contains(id)) missing.push_back(id);
  }
  if (!missing.empty()) {
    auto fresh = TRY(todo::todo_song_counts(store, missing));
    cache.value->merge(fresh);
  }
  return *cache.value;
}

struct Entry {
  std::uint8_t klass = 0;
  std::uint64_t count = 0;
  std::uint8_t unidentified = 0;
  const ListenRow* row = nullptr;
};

}  // namespace

void set_listening_queue(std::vector<std::int64_t> track_ids) {
  auto& g = upcoming();
  std::lock_guard lock(g.mutex);
  g.value = std::move(track_ids);
}

std::vector<std::int64_t> listening_queue_snapshot() {
  auto& g = upcoming();
  std::lock_guard lock(g.mutex);
  return g.value;
}

void queue_skip_file(const ListenRow& row) {
  auto& g = skips();
  std::lock_guard lock(g.mutex);
  g.value[row.id] = FileVersion{row.path, row.size, row.mtime};
}

bool queue_skipped(const ListenRow& row) {
  auto& g = skips();
  std::lock_guard lock(g.mutex);
  auto it = g.value.find(row.id);
  return it != g.value.end() && it->second.path == row.path && it->second.size == row.size &&
         it->second.mtime == row.mtime;
}

void queue_defer(std::int64_t track_id, std::int64_t seconds, std::int64_t nanoseconds) {
  const auto until = base::clock().steady_now() + std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds);
  auto& g = deferrals();
  std::lock_guard lock(g.mutex);
  g.value[track_id] = until;
}

bool queue_deferred(std::int64_t track_id) {
  const auto now = base::clock().steady_now();
  auto& g = deferrals();
  std::lock_guard lock(g.mutex);
  auto it = g.value.find(track_id);
  if (it == g.value.end()) return false;
  if (now < it->second) return true;
  g.value.erase(it);
  return false;
}

Result<QueueLists> queue_lists(core::store::Store& store) {
  const auto lists = TRY(read_lists(store));
  QueueLists out;
  for (const auto& row : lists.others) {
    if (!queue_skipped(row)) out.outside.push_back(row.id);
  }
  for (const auto& row : lists.managed) {
    if (!queue_skipped(row)) out.managed.push_back(row.id);
  }
  return out;
}

Result<std::pair<std::uint64_t, std::uint64_t>> queue_counts(core::store::Store& store) {
  const auto lists = TRY(queue_lists(store));
  return std::pair<std::uint64_t, std::uint64_t>{lists.outside.size(), lists.managed.size()};
}

Result<std::uint64_t> queue_total(core::store::Store& store) {
  const auto [outside, managed] = TRY(queue_counts(store));
  return outside + managed;
}

Result<std::pair<std::uint64_t, std::uint64_t>> queue_counts_with_new(core::store::Store& store, bool include_new) {
  auto counts = TRY(queue_counts(store));
  if (!include_new) return counts;
  for (const auto& row : TRY(store.tracks_with_status(core::store::TrackStatus::New))) {
    ++(core::folders::in_managed_folder(row.path) ? counts.second : counts.first);
  }
  return counts;
}

Result<bool> new_outside_managed(core::store::Store& store, bool check) {
  if (!check) return false;
  for (const auto& row : TRY(store.tracks_with_status(core::store::TrackStatus::New))) {
    if (!core::folders::in_managed_folder(row.path)) return true;
  }
  return false;
}

Result<std::optional<std::int64_t>> next_to_listen(core::store::Store& store, std::optional<std::int64_t> priority) {
  auto lists = TRY(read_lists(store));
  auto offered = [](const ListenRow& row) { return !queue_skipped(row) && !queue_deferred(row.id); };
  std::erase_if(lists.others, [&](const ListenRow& row) { return !offered(row); });
  std::erase_if(lists.managed, [&](const ListenRow& row) { return !offered(row); });

  const auto identified_ids = TRY(store.identified_track_ids());
  const std::unordered_set<std::int64_t> identified(identified_ids.begin(), identified_ids.end());

  std::vector<std::int64_t> managed_ids;
  for (const auto& row : lists.managed) {
    if (row.id != priority) managed_ids.push_back(row.id);
  }
  const auto counts = TRY(song_counts(store, managed_ids));

  std::vector<Entry> entries;
  entries.reserve(lists.others.size() + lists.managed.size());
  auto add = [&](const ListenRow& row, std::uint8_t klass, std::uint64_t count) {
    const std::uint8_t unidentified = identified.contains(row.id) ? 0 : 1;
    if (row.id == priority) entries.push_back({0, 0, 0, &row});
    else entries.push_back({klass, count, unidentified, &row});
  };
  for (const auto& row : lists.others) add(row, 1, 0);
  for (const auto& row : lists.managed) {
    auto it = counts.find(row.id);
    if (it == counts.end()) add(row, 3, std::numeric_limits<std::uint64_t>::max());
    else if (it->second == 0) add(row, 2, 0);
    else add(row, 3, it->second);
  }
  std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
    return std::tie(a.klass, a.count, a.unidentified, a.row->path) <
           std::tie(b.klass, b.count, b.unidentified, b.row->path);
  });

  std::vector<std::int64_t> next;
  for (std::size_t i = 1; i < entries.size() && next.size() < kUpcoming; ++i) next.push_back(entries[i].row->id);
  set_listening_queue(std::move(next));
  if (entries.empty()) return std::nullopt;
  return entries.front().row->id;
}

void queue_todo_settings(const todo::TodoSettings& s) {
  {
    auto& g = settings();
    std::lock_guard lock(g.mutex);
    if (g.value == s) return;
    g.value = s;
  }
  auto& cache = cached_counts();
  std::lock_guard lock(cache.mutex);
  cache.value.reset();
}

void reset_listening_queue() {
  set_listening_queue({});
  {
    std::lock_guard lock(skips().mutex);
    skips().value.clear();
  }
  {
    std::lock_guard lock(deferrals().mutex);
    deferrals().value.clear();
  }
  {
    std::lock_guard lock(settings().mutex);
    settings().value.reset();
  }
  std::lock_guard lock(cached_counts().mutex);
  cached_counts().value.reset();
}

}  // namespace tolvar::meta::pipeline

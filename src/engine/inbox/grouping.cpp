#include "engine/inbox/grouping.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/siphash.h"
#include "core/store/store.h"
#include "engine/events.h"

namespace tolvar::engine::inbox {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kThumbnailSize = 104;

// The first four characters of a date as a signed number: "+998" is 998;
// fewer than four, or not a number, is none.
std::optional<std::int32_t> year_of(const std::string& value) {
  // Four characters, not bytes: a multi-byte character can't be part of a
  // number anyway, so counting bytes up to the first such one is the same.
  std::size_t end = 0;
  for (int chars = 0; chars < 4; ++chars) {
    if (end >= value.size()) return std::nullopt;
    const auto c = static_cast<unsigned char>(value[end]);
    end += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  }
  std::string_view head(value.data(), std::min(end, value.size()));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  std::int32_t year = 0;
  auto [ptr, ec] = std::from_chars(head.data(), head.data() + head.size(), year);
  if (ec != std::errc() || ptr != head.data() + head.size() || head.empty()) return std::nullopt;
  return year;
}

}  // namespace

std::uint64_t inbox_input_key(const std::vector<InboxRow>& rows) {
  base::SipHasher13 hash;
  // Folder texts, not paths: comparing texts is much cheaper, and the rows'
  // paths all come from one walk.
  std::set<std::string> folders;
  for (const auto& row : rows) {
    hash.write_u64_le(static_cast<std::uint64_t>(row.id));
    hash.write_u64_le(row.path.size());
    hash.write(row.path);
    hash.write_u64_le(row.name.size());
    hash.write(row.name);
    hash.write_u64_le(row.stage);
    hash.write_u8(static_cast<std::uint8_t>(row.state));
    if (const auto cut = row.path.find_last_of('/'); cut != std::string::npos && cut > 0) {
      folders.insert(row.path.substr(0, cut));
    }
  }
  for (const auto& folder : folders) {
    struct stat st {};
    const bool read = ::stat(folder.c_str(), &st) == 0;
    hash.write_u8(read ? 1 : 0);
    if (read) {
      hash.write_u64_le(static_cast<std::uint64_t>(st.st_mtim.tv_sec));
      hash.write_u64_le(static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    }
  }
  return hash.finish();
}

void regroup_inbox(const std::shared_ptr<InboxState>& state, bool force) {
  std::string db_path;
  std::string inbox_dir;
  {
    std::lock_guard lock(state->lock);
    if (!state->db_path || !state->inbox_dir) return;
    struct stat st {};
    if (::stat(state->db_path->c_str(), &st) != 0) return;
    const std::uint64_t key = inbox_input_key(state->rows);
    if (state->grouping_running) return;  // the running one looks again when it ends
    if (!force && key == state->grouping_key) return;
    state->grouping_running = true;
    state->grouping_key = key;
    db_path = *state->db_path;
    inbox_dir = *state->inbox_dir;
  }
  try {
    std::thread(grouping_thread_body, std::move(db_path), std::move(inbox_dir), state).detach();
  } catch (const std::system_error& e) {
    base::log_line(fmt::format("inbox: grouping: no thread: {}", e.what()));
    std::abort();
  }
}

void grouping_thread_body(std::string db_path, std::string inbox_dir, std::shared_ptr<InboxState> state) {
  auto grouping = group_inbox(db_path, inbox_dir);
  {
    std::lock_guard lock(state->lock);
    state->grouping_running = false;
    if (grouping) {
      state->grouped_albums = std::move(grouping->albums);
      state->todo_counts = std::move(grouping->issue_counts);
      state->album_issues = std::move(grouping->issue_lists);
      state->years = std::move(grouping->years);
      state->thumbnails = std::move(grouping->thumbnails);
    } else {
      base::log_line(fmt::format("inbox: grouping: {}", grouping.error().text()));
    }
  }
  publish_event(EngineEvent::InboxGrouped{});
  regroup_inbox(state, false);
}

std::optional<std::int32_t> album_year(core::store::Store& store, const meta::todo::SnapshotAlbum& album) {
  std::string ids;
  for (const auto& track : album.tracks) {
    if (!ids.empty()) ids += ',';
    ids += std::to_string(track.id);
  }
  if (ids.empty()) return std::nullopt;
  // The ids are numbers written by us, never outside text.
  auto st = store.db().prepare(fmt::format(
      "SELECT field, value FROM track_field WHERE track_id IN ({}) AND field IN ('originaldate', 'originalyear', "
      "'date')",
      ids));
  if (!st) return std::nullopt;
  std::optional<std::int32_t> original;
  std::optional<std::int32_t> released;
  for (;;) {
    auto row = st->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    auto year = year_of(st->text(1));
    if (!year) continue;
    auto& best = st->text(0) == "date" ? released : original;
    if (!best || *year < *best) best = year;
  }
  return original ? original : released;
}

base::Result<std::vector<TodoIssue>> inbox_todo_issues(core::store::Store& /*store*/, const std::string& /*inbox_dir*/,
                                                       const meta::todo::TodoSettings& /*settings*/) {
  return std::vector<TodoIssue>{};
}

std::optional<Thumbnail> album_thumbnail(const std::vector<std::string>& /*paths*/, std::uint32_t /*size*/) {
  return std::nullopt;
}

std::map<std::string, std::size_t> count_issues_by_album(const std::vector<TodoIssue>& issues) {
  std::map<std::string, std::size_t> counts;
  for (const auto& issue : issues) ++counts[issue.album_key];
  return counts;
}

std::map<std::string, std::vector<AlbumIssue>> issues_by_album(const std::vector<TodoIssue>& issues) {
  std::map<std::string, std::vector<AlbumIssue>> lists;
  for (const auto& issue : issues) {
    AlbumIssue entry{issue.track_ids, issue.track_ids.size(), issue.kind};
    std::sort(entry.track_ids.begin(), entry.track_ids.end());
    entry.track_ids.erase(std::unique(entry.track_ids.begin(), entry.track_ids.end()), entry.track_ids.end());
    lists[issue.album_key].push_back(std::move(entry));
  }
  for (auto& [key, list] : lists) {
    std::stable_sort(list.begin(), list.end(), [](const AlbumIssue& a, const AlbumIssue& b) {
      return static_cast<int>(a.kind) < static_cast<int>(b.kind);
    });
  }
  return lists;
}

base::Result<InboxGrouping> group_inbox(const fs::path& db_path, const fs::path& inbox_dir) {
  auto store = TRY(core::store::Store::open(db_path));
  store.db().set_busy_timeout(std::chrono::seconds(5));
  const auto start = base::clock().steady_now();
  const std::string folder = base::path_text(inbox_dir);
  auto snapshot = TRY(meta::todo::album_snapshot(store, meta::todo::ScopeFolder{folder}));
  const auto grouped = base::clock().steady_now() - start;
  auto issues = TRY(inbox_todo_issues(store, folder, meta::todo::effective_todo_settings()));
  const auto todo = base::clock().steady_now() - start - grouped;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  base::log_line(fmt::format("inbox: grouped {} albums in {} ms, {} to-do issues in {} ms", snapshot.albums.size(),
                             duration_cast<milliseconds>(grouped).count(), issues.size(),
                             duration_cast<milliseconds>(todo).count()));
  InboxGrouping grouping;
  for (const auto& album : snapshot.albums) {
    if (auto year = album_year(store, album)) grouping.years[album.key] = *year;
    std::vector<std::string> paths;
    for (const auto& track : album.tracks) paths.push_back(track.path);
    if (auto thumbnail = album_thumbnail(paths, kThumbnailSize)) grouping.thumbnails[album.key] = std::move(*thumbnail);
  }
  grouping.issue_counts = count_issues_by_album(issues);
  grouping.issue_lists = issues_by_album(issues);
  grouping.albums = std::move(snapshot.albums);
  return grouping;
}

}  // namespace tolvar::engine::inbox

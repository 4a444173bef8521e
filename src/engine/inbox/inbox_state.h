#pragma once
// The engine's one picture of the Inbox, shared by the Inbox screens and the
// threads that finish Inbox actions. Everything here sits behind `lock`;
// nobody holds it while publishing events or moving files.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "meta/todo/snapshot.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine::inbox {

// What a listed file is waiting for. The numbers are what the page shows.
enum class RowState : std::uint8_t { ready = 0, working = 1, needs = 2, dupe = 3, unreadable = 4, unscanned = 5 };

// One audio file of the Inbox folder, or one that left for the Library.
struct InboxRow {
  std::string name;
  std::string rel;
  std::string path;
  std::string num;
  std::string dur;
  std::optional<std::string> error;
  std::int64_t id = -1;  // negative: the file has no track row
  std::uint32_t stage = 0;
  bool stuck = false;
  RowState state = RowState::unscanned;
  friend bool operator==(const InboxRow&, const InboxRow&) = default;
};

// An album's issue as the Inbox lists it.
struct AlbumIssue {
  std::vector<std::int64_t> track_ids;  // ascending, each once
  std::size_t named = 0;                // how many rows the issue had
  meta::todo::IssueKind kind = meta::todo::IssueKind::missing_tracks;
};

struct Thumbnail {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One listed row as the tree sees it.
struct RowFlags {
  std::int64_t id = -1;
  bool dupe = false;
  bool moved = false;  // the row comes from the moved list
  bool attention = false;
  friend bool operator==(const RowFlags&, const RowFlags&) = default;
};

enum class GroupKind : std::uint8_t { album = 0, unscanned = 1, parked = 2, moved = 3 };

struct Disc {
  std::string label;
  std::vector<std::size_t> rows;  // positions in `rows` followed by `moved`
  std::uint64_t number = 0;
  friend bool operator==(const Disc&, const Disc&) = default;
};

struct AlbumGroup {
  std::string key;
  std::string title;
  std::string artist;
  std::vector<Disc> discs;
  std::vector<std::int64_t> track_ids;
  GroupKind kind = GroupKind::album;
  friend bool operator==(const AlbumGroup&, const AlbumGroup&) = default;
};

struct InboxState {
  std::mutex lock;

  // The listing.
  std::vector<InboxRow> rows;
  std::vector<InboxRow> moved;  // newest first, at most 50
  std::string folder_label;
  std::optional<std::string> db_path;
  std::optional<std::string> inbox_dir;
  std::optional<std::string> library_dir;
  std::map<std::int64_t, InboxRow> by_id;

  // The last page build.
  std::vector<std::size_t> order;
  std::vector<AlbumGroup> groups;
  std::vector<RowFlags> page_flags;
  std::string query;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
  std::map<std::pair<std::string, std::uint64_t>, bool> disc_choice;
  std::map<std::pair<std::string, std::uint64_t>, bool> disc_shown;
  std::set<std::string> picked_albums;
  std::set<std::int64_t> picked_songs;
  std::set<std::string> open_albums;
  bool paths_resolved = false;
  bool move_running = false;

  // The grouping: what the last run saw, and what it found.
  bool grouping_running = false;
  std::uint64_t grouping_key = 0;
  std::vector<meta::todo::SnapshotAlbum> grouped_albums;
  std::map<std::string, std::size_t> todo_counts;
  std::map<std::string, std::vector<AlbumIssue>> album_issues;
  std::map<std::string, std::int32_t> years;
  std::map<std::string, Thumbnail> thumbnails;
};

}  // namespace tolvar::engine::inbox

#pragma once
// The Inbox's albums, their To Do issues, earliest years and small covers.
// Working them out reads much of the library, so it runs on a thread of its
// own, one at a time, and only when the Inbox changed since the last run
// began.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "meta/todo/snapshot.h"
#include "meta/todo/todo_settings.h"
#include "engine/inbox/inbox_state.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::inbox {

// One To Do issue the checks found.
struct TodoIssue {
  std::string album_key;
  std::vector<std::int64_t> track_ids;
  meta::todo::IssueKind kind = meta::todo::IssueKind::missing_tracks;
};

struct InboxGrouping {
  std::vector<meta::todo::SnapshotAlbum> albums;
  std::map<std::string, std::size_t> issue_counts;
  std::map<std::string, std::vector<AlbumIssue>> issue_lists;
  std::map<std::string, std::int32_t> years;
  std::map<std::string, Thumbnail> thumbnails;
};

// Starts a grouping on a thread of its own when the Inbox changed (or when
// forced), unless one runs: that one looks again when it ends.
void regroup_inbox(const std::shared_ptr<InboxState>& state, bool force);

void grouping_thread_body(std::string db_path, std::string inbox_dir, std::shared_ptr<InboxState> state);

base::Result<InboxGrouping> group_inbox(const std::filesystem::path& db_path, const std::filesystem::path& inbox_dir);

// The digest of the rows and their folders' modification times.
std::uint64_t inbox_input_key(const std::vector<InboxRow>& rows);

// The earliest year of the album's tracks: an original date wins over a
// release date; none without a readable one.
std::optional<std::int32_t> album_year(core::store::Store& store, const meta::todo::SnapshotAlbum& album);

// The To Do issues of the Inbox's albums. The checks aren't here yet, so
// there are none.
base::Result<std::vector<TodoIssue>> inbox_todo_issues(core::store::Store& store, const std::string& inbox_dir,
                                                       const meta::todo::TodoSettings& settings);
// The album's picture fitted into size × size. Covers aren't read here yet,
// so there is none.
std::optional<Thumbnail> album_thumbnail(const std::vector<std::string>& paths, std::uint32_t size);

std::map<std::string, std::size_t> count_issues_by_album(const std::vector<TodoIssue>& issues);
std::map<std::string, std::vector<AlbumIssue>> issues_by_album(const std::vector<TodoIssue>& issues);

}  // namespace tolvar::engine::inbox

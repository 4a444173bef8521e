#include "engine/inbox/tallies.h"

#include <set>

namespace tolvar::engine::inbox {

using meta::todo::IssueKind;

const char* short_label(IssueKind kind) {
  switch (kind) {
    case IssueKind::extra_tracks: return "Not on the release";
    case IssueKind::genre: return "Missing genre";
    case IssueKind::tags_missing: return "Missing tags";
    case IssueKind::numbering: return "Mis-numbered";
    case IssueKind::duplicates: return "Duplicate";
    case IssueKind::needs_approval: return "Tags waiting";
    case IssueKind::audio_mismatch: return "Sounds like another song";
    case IssueKind::sound_outlier: return "Sound differs";
    case IssueKind::album_mismatch: return "Album differs";
    case IssueKind::album_split: return "Other release";
    default: return "";
  }
}

bool is_per_track_kind(IssueKind kind) { return *short_label(kind) != '\0'; }

std::uint64_t count_todo_items(const std::vector<AlbumIssue>& issues) {
  std::set<std::int64_t> songs;
  std::uint64_t others = 0;
  for (const auto& issue : issues) {
    if (is_per_track_kind(issue.kind) && !issue.track_ids.empty()) {
      songs.insert(issue.track_ids.begin(), issue.track_ids.end());
    } else {
      ++others;
    }
  }
  return songs.size() + others;
}

std::uint64_t album_todo_count(const InboxState& state, const std::string& key) {
  if (auto it = state.album_issues.find(key); it != state.album_issues.end() && !it->second.empty()) {
    return count_todo_items(it->second);
  }
  if (auto it = state.todo_counts.find(key); it != state.todo_counts.end()) return it->second;
  return 0;
}

std::map<std::int64_t, std::vector<std::string>> song_chips(const std::vector<AlbumIssue>& issues) {
  std::map<std::int64_t, std::vector<std::string>> chips;
  for (const auto& issue : issues) {
    if (!is_per_track_kind(issue.kind)) continue;
    for (auto id : issue.track_ids) chips[id].emplace_back(short_label(issue.kind));
  }
  return chips;
}

}  // namespace tolvar::engine::inbox

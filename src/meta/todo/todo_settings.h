#pragma once
// The user's To Do settings as a pipeline job sees them. The engine reads
// them from the settings file and installs where they come from; until it
// does, the defaults hold.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tolvar::meta::todo {

// The To Do kinds, numbered as they are stored.
enum class IssueKind : std::uint8_t {
  missing_tracks,
  extra_tracks,
  genre,
  art_low,
  tags_missing,
  numbering,
  unidentified,
  duplicates,
  needs_approval,
  audio_mismatch,
  sound_outlier,
  orphans,
  album_mismatch,
  album_split,
  use_release,
  add_cover,
  slot_song,
};
inline constexpr std::size_t kIssueKindCount = 17;

// "missing_tracks" … as the settings keys and stored rows spell it.
std::string_view issue_kind_name(IssueKind kind);

// 24 one-byte fields.
struct TodoSettings {
  std::uint8_t write_files = 1;  // "todo.write_files"
  std::uint8_t online = 1;       // "todo.online"
  std::uint8_t upload = 1;       // "todo.upload"
  std::uint8_t titles = 0;       // "todo.titles"
  std::uint8_t tags = 0;         // "todo.tags"
  std::uint8_t art = 0;          // "todo.art"
  // One per IssueKind ("todo.rule.{}"): 0 auto, 1 manual, 2 off.
  std::array<std::uint8_t, kIssueKindCount> rules{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  // "todo.numbering": 0 "01", 1 "1", 2 "1/12"; 255 when none was chosen.
  std::uint8_t numbering = 255;

  std::uint8_t rule(IssueKind kind) const { return rules[static_cast<std::size_t>(kind)]; }
  friend bool operator==(const TodoSettings&, const TodoSettings&) = default;
};
static_assert(sizeof(TodoSettings) == 24);

using TodoSettingsSource = std::function<TodoSettings()>;

// The settings with the interface switch applied, from the installed source.
TodoSettings effective_todo_settings();
// The engine installs its reader here at start; an empty source means defaults.
void install_todo_settings_source(TodoSettingsSource source);

}  // namespace tolvar::meta::todo

#include "meta/todo/todo_settings.h"

#include <mutex>

namespace tolvar::meta::todo {
namespace {

constexpr std::array<std::string_view, kIssueKindCount> kNames{
    "missing_tracks", "extra_tracks",   "genre",        "art_low",       "tags_missing", "numbering",
    "unidentified",   "duplicates",     "needs_approval", "audio_mismatch", "sound_outlier", "orphans",
    "album_mismatch", "album_split",    "use_release",  "add_cover",     "slot_song",
};

std::mutex source_lock;
TodoSettingsSource& source() {
  static TodoSettingsSource s;
  return s;
}

}  // namespace

std::string_view issue_kind_name(IssueKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

TodoSettings effective_todo_settings() {
  TodoSettingsSource s;
  {
    std::lock_guard lock(source_lock);
    s = source();
  }
  return s ? s() : TodoSettings{};
}

void install_todo_settings_source(TodoSettingsSource s) {
  std::lock_guard lock(source_lock);
  source() = std::move(s);
}

}  // namespace tolvar::meta::todo

#pragma once
// The detail panel of one Inbox group: its size and file types, how long
// ago it arrived, its folder, its sound quality and its To Do lines; and the
// one-line descriptions the page shows for a group and for a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/decode.h"
#include "engine/inbox/inbox_state.h"

namespace tolvar::engine::inbox {

struct AlbumDetail {
  std::string key;
  std::string title;
  std::string sub;
  std::string age;
  std::string formats;
  std::string folder_label;
  std::string folder;
  std::string quality;
  std::vector<std::pair<std::string, std::string>> todo_lines;
  std::uint32_t todo = 0;
  bool movable = false;
};

// Under the caller's lock. None when no group of the last page has the key.
std::optional<AlbumDetail> build_album_detail(const InboxState& state, const std::string& key);
std::string album_sub_text(const InboxState& state, const AlbumGroup& group);
std::string file_format_line(const std::filesystem::path& path);
std::string audio_summary(const core::analysis::AudioProbe& probe);
std::string khz_text(std::uint32_t rate);

// The parts of the detail that need no lock, for tests: the size and types
// of the files, and the age of the oldest one.
std::string formats_text(std::uint64_t bytes, const std::vector<std::string>& extensions);
std::string age_text(std::chrono::seconds elapsed);
std::string quality_text(const core::analysis::AudioProbe& probe);
// The nearest folder that holds every file; none when none does.
std::optional<std::filesystem::path> common_folder(const std::vector<std::filesystem::path>& files);

}  // namespace tolvar::engine::inbox

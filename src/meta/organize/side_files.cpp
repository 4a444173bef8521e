#include "meta/organize/side_files.h"

#include <sys/stat.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/file_meta.h"
#include "base/text.h"
#include "core/folders/guarded_ops.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/organized_paths.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kAudioExtensions = {"mp3", "m4a", "aac",  "ogg",  "oga", "wav",
                                                               "aif", "mp4", "flac", "aiff", "alac"};
constexpr std::array<std::string_view, 10> kSideExtensions = {"jpg", "jpeg", "png", "cue", "log",
                                                              "txt", "nfo",  "m3u", "m3u8", "lrc"};

template <std::size_t N>
bool extension_in(const fs::path& path, const std::array<std::string_view, N>& list) {
  const std::string dotted = path.extension().native();
  if (dotted.size() < 2) return false;
  const std::string ext = base::ascii_lower(dotted.substr(1));
  if (!base::is_valid_utf8(ext)) return false;
  for (auto known : list)
    if (ext == known) return true;
  return false;
}

using FolderId = std::pair<std::uint64_t, std::uint64_t>;

// Links are followed, so a link that leads back to a folder above would
// walk forever; each folder is looked into once.
bool holds_music_in(const fs::path& folder, std::set<FolderId>& seen) {
  if (auto meta = base::read_file_meta(folder)) {
    if (!seen.insert({meta->device, meta->inode}).second) return false;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code entry_ec;
    const bool is_folder = it->is_directory(entry_ec);
    if (entry_ec) continue;
    if (is_folder ? holds_music_in(it->path(), seen) : is_audio_file(it->path())) return true;
  }
  return false;
}

using base::something_at;

}  // namespace

bool is_audio_file(const fs::path& path) { return extension_in(path, kAudioExtensions); }

bool is_side_file(const fs::path& path) { return extension_in(path, kSideExtensions); }

bool holds_music(const fs::path& folder) {
  std::set<FolderId> seen;
  return holds_music_in(folder, seen);
}

std::vector<fs::path> carry_side_files(const fs::path& folder, const fs::path& destination) {
  std::vector<fs::path> carried;
  // Listed first: the moves change the folder being read.
  std::vector<std::pair<fs::path, bool>> entries;  // path, is a folder
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return carried;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // A link is neither carried nor followed: what it leads to may lie
    // anywhere, outside the music folders too.
    std::error_code entry_ec;
    const auto status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(status)) {
      entries.emplace_back(it->path(), true);
    } else if (fs::is_regular_file(status)) {
      entries.emplace_back(it->path(), false);
    }
  }

  for (const auto& [path, is_folder] : entries) {
    if (is_folder) {
      for (auto& p : carry_side_files(path, destination / path.filename())) carried.push_back(std::move(p));
      (void)core::folders::guarded_remove_empty_folder(path);
      continue;
    }
    if (!is_side_file(path) || has_temp_marker(path.native())) continue;
    fs::path target = destination / path.filename();
    if (something_at(target)) target = free_path(target);
    if (!core::folders::guarded_create_folders(destination)) continue;
    if (copy_then_remove(path, target)) carried.push_back(std::move(target));
  }
  return carried;
}

}  // namespace tolvar::meta::organize

#include "meta/pipeline/stage_phases.h"

#include "base/text.h"
#include "meta/pipeline/album_placement.h"
#include "meta/pipeline/text_fold.h"

namespace tolvar::meta::pipeline {

SongGroups song_groups(const std::vector<core::store::ToIdentify>& tracks, const std::vector<TagItem>& items) {
  SongGroups groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& [row, match] = items[i];
    groups[std::filesystem::path(tracks.at(row).path).parent_path().string()].push_back(i);
    if (match.album) {
      const std::string folded = fold_words(*match.album);
      if (!folded.empty()) {
        const std::string artist = base::to_lower_full(match.album_artist.value_or(match.artist));
        groups["album:" + artist + "|" + folded].push_back(i);
      }
    }
  }
  return groups;
}

AlbumFolders album_folders(const std::vector<core::store::ToIdentify>& tracks, const std::vector<TagItem>& items) {
  AlbumFolders folders;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto folder = album_folder(tracks.at(items[i].first).path)) folders[folder->string()].push_back(i);
  }
  return folders;
}

base::Result<void> choose_folder_release(Pipeline&, const std::string&, const std::vector<std::size_t>&,
                                         const std::vector<core::store::ToIdentify>&, std::vector<TagItem>&,
                                         StageMemos&, Replaced&) {
  return {};
}

void align_album_titles(const std::vector<std::size_t>&, std::vector<TagItem>&) {}

base::Result<void> align_editions(Pipeline&, const std::vector<std::size_t>&,
                                  const std::vector<core::store::ToIdentify>&, std::vector<TagItem>&, StageMemos&) {
  return {};
}

base::Result<void> check_file_album(Pipeline&, const core::store::ToIdentify&, TagItem&, StageMemos&) { return {}; }

}  // namespace tolvar::meta::pipeline

#pragma once
// The phases of the tag stage that make a batch's matches agree before any
// song is written: song groups and album folders, one release per album
// folder, one album title and one edition per song group, and the check of
// each file's own album. They run on the stage's thread; the memos, groups
// and kept set below live for one run of the stage.
//
// Items name rows of the track list by index, and groups name items by
// index: the stage appends rows and items while it works, so nothing here
// holds a reference into either vector across an append.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/store/records.h"
#include "meta/pipeline/album_choice.h"
#include "meta/pipeline/release_choice.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::pipeline {

class Pipeline;

// Group key to item indexes, in item order. Every item is filed under its
// file's folder and, when its match names an album, under
// "album:{artist}|{folded album}".
using SongGroups = std::map<std::string, std::vector<std::size_t>>;
// Album folder (a disc folder counts as its album's) to item indexes.
using AlbumFolders = std::map<std::string, std::vector<std::size_t>>;
// Album folder to the sorted candidates of that folder's release search.
using SearchMemo = std::map<std::string, std::vector<album_choice::Release>>;
// Track ids whose file's album stays.
using KeptSet = std::unordered_set<std::int64_t>;
// Songs of a folder tagged before onto another release, now re-placed.
using Replaced = std::vector<std::pair<core::store::ToIdentify, services::RecordingMatch>>;

SongGroups song_groups(const std::vector<core::store::ToIdentify>& tracks, const std::vector<TagItem>& items);
AlbumFolders album_folders(const std::vector<core::store::ToIdentify>& tracks, const std::vector<TagItem>& items);

// What the phases share for one run of the stage.
struct StageMemos {
  ReleaseMemo releases;
  SearchMemo searches;
  KeptSet kept;
  ReleaseFetch fetch;
};

// One release for one album folder; re-placed songs of earlier runs are
// added to `replaced`.
base::Result<void> choose_folder_release(Pipeline& p, const std::string& folder, const std::vector<std::size_t>& group,
                                         const std::vector<core::store::ToIdentify>& tracks,
                                         std::vector<TagItem>& items, StageMemos& memos, Replaced& replaced);

// The songs of a group move onto a release of their own recording titled as
// most of the group's recordings are released. Never fails.
void align_album_titles(const std::vector<std::size_t>& group, std::vector<TagItem>& items);

// Songs on another release of the group's most common release group move
// onto its most common release.
base::Result<void> align_editions(Pipeline& p, const std::vector<std::size_t>& group,
                                  const std::vector<core::store::ToIdentify>& tracks, std::vector<TagItem>& items,
                                  StageMemos& memos);

// A file whose album differs from its match's keeps it, and what the
// catalogue found is recorded for the user to choose.
base::Result<void> check_file_album(Pipeline& p, const core::store::ToIdentify& track, TagItem& item,
                                    StageMemos& memos);

}  // namespace tolvar::meta::pipeline

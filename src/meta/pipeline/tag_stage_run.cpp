// The tag stage's run over one batch (see `tag_stage` in tag_stage.h).

#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/store/store.h"
#include "meta/pipeline/commit_batches.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/release_steps.h"
#include "meta/pipeline/service_details.h"
#include "meta/pipeline/stage_phases.h"
#include "meta/pipeline/tag_run.h"
#include "meta/pipeline/tag_stage.h"

namespace tolvar::meta::pipeline {

namespace {

// Releases that two or more songs for the workers carry with narrow answers.
std::unordered_set<std::string> shared_releases(const std::vector<TagItem>& items) {
  std::unordered_map<std::string, std::size_t> count;
  for (const auto& [row, match] : items) {
    if (match.release_id && !services::is_wide_answer(match.answer)) ++count[*match.release_id];
  }
  std::unordered_set<std::string> out;
  for (const auto& [id, n] : count) {
    if (n >= 2) out.insert(id);
  }
  return out;
}

base::Result<void> run_stage(Pipeline& p, std::vector<core::store::ToIdentify>& tracks, std::vector<TagItem>& items,
                             std::uint64_t progress_total, const ProgressReporter& progress, const StopFlag& stop) {
  StageMemos memos;
  memos.fetch = release_fetch(p.client);

  // Album titles first: they use only the answers already held.
  const SongGroups groups = song_groups(tracks, items);
  for (const auto& [key, group] : groups) {
    if (group.size() >= 2) align_album_titles(group, items);
  }

  // One release per album folder; songs of earlier runs that it re-places
  // join the batch after the last folder.
  {
    const AlbumFolders folders = album_folders(tracks, items);
    Replaced replaced;
    for (const auto& [folder, group] : folders) {
      TRY(choose_folder_release(p, folder, group, tracks, items, memos, replaced));
    }
    for (auto& [track, match] : replaced) {
      tracks.push_back(std::move(track));
      items.emplace_back(tracks.size() - 1, std::move(match));
    }
  }

  for (const auto& [key, group] : groups) {
    if (group.size() >= 2) TRY(align_editions(p, group, tracks, items, memos));
  }

  for (auto& item : items) TRY(check_file_album(p, tracks.at(item.first), item, memos));

  std::optional<std::unordered_set<std::int64_t>> requested;
  if (!p.direct_ids.empty()) requested = p.direct_ids;
  auto [for_workers, direct] = split_requested_items(std::move(items), requested, tracks);
  items.clear();

  {
    // A song that reaches the shared cache is sent over the network, so
    // with a shared-cache client every song keeps its own commit.
    CommitBatches commits(p.store.db(), !(p.share_songs && p.shared_cache));
    std::uint64_t done = tracks.size();
    for (const auto& [row, match] : direct) {
      if (flag_set(stop)) return commits.end();
      if (auto finished = mark_tagged(p, tracks.at(row), match); !finished) {
        (void)commits.end();
        return finished;
      }
      TRY(commits.after_song());
      ++done;
      if (progress) progress(Progress{tracks.at(row).path, done, progress_total, kPhaseIdentifying});
    }
    TRY(commits.end());
  }

  const std::unordered_set<std::string> expand = shared_releases(for_workers);
  const TagKeys keys{p.keys.lastfm, p.keys.discogs};
  DetailsMemo details;
  services::TagMemo answers;
  TagRunCaches caches;
  const ProgressReporter report = progress ? progress : ProgressReporter([](const Progress&) {});
  TagSongContext context{p,     keys, tracks, expand, p.pass.release_recordings, answers, details, caches, report,
                         direct.size(), progress_total};
  const base::Result<void> outcome =
      run_tag_workers(tag_worker_items(for_workers), tag_worker_fetch(p.client, keys, details), stop,
                      [&](std::size_t index, ServiceDetails worker) {
                        return tag_catalogue_song(context, index, for_workers[index], std::move(worker));
                      });

  for (const auto& [id, release] : memos.releases) {
    if (release) (void)store_release_tracklist(p.store, *release);
  }

  if (p.musicbrainz && !flag_set(stop)) {
    std::vector<std::int64_t> ids;
    ids.reserve(tracks.size());
    for (const auto& track : tracks) ids.push_back(track.track_id);
    if (auto stored = fill_release_tracklists(p.store, p.client, ids, stop); !stored) {
      std::fputs(fmt::format("tolvar: tracklists: {}\n", stored.error().chain()).c_str(), stderr);
    }
  }
  return outcome;
}

}  // namespace

base::Result<void> tag_stage(Pipeline& p, std::vector<core::store::ToIdentify> tracks, std::vector<TagItem> items,
                             std::uint64_t progress_total, const ProgressReporter& progress, const StopFlag& stop) {
  // The lists are this call's own and go with it, on every way out.
  for (const auto& [row, match] : items) {
    if (row >= tracks.size()) {
      return base::fail(fmt::format("tag stage: a song names row {} of a batch of {}", row, tracks.size()));
    }
  }
  return run_stage(p, tracks, items, progress_total, progress, stop);
}

}  // namespace tolvar::meta::pipeline

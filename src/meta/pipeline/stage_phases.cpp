#include "meta/pipeline/stage_phases.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/text.h"
#include "core/store/store.h"
#include "meta/pipeline/album_placement.h"
#include "meta/pipeline/identify.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/release_steps.h"
#include "meta/pipeline/text_fold.h"
#include "meta/services/musicbrainz.h"
#include "meta/tags/file_numbering.h"
#include "meta/todo/match_text.h"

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

namespace {

using nlohmann::json;

using base::json_member;

std::optional<std::string> text_member(const json& holder, const char* name) {
  const json* m = json_member(holder, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The group's matches as one list for the release scorers, without copying
// an answer: each answer moves into the list for the loan and back after it.
// The items keep every other field meanwhile, so the batch's release counts
// still see them.
class MatchLoan {
 public:
  MatchLoan(std::vector<TagItem>& items, const std::vector<std::size_t>& group) : items_(items), group_(group) {
    songs_.reserve(group.size());
    for (const std::size_t i : group) {
      json answer = std::move(items[i].second.answer);
      items[i].second.answer = json();
      services::RecordingMatch lent = items[i].second;
      lent.answer = std::move(answer);
      songs_.push_back(std::move(lent));
    }
  }
  MatchLoan(const MatchLoan&) = delete;
  MatchLoan& operator=(const MatchLoan&) = delete;
  ~MatchLoan() { give_back(); }

  const std::vector<services::RecordingMatch>& songs() const { return songs_; }
  void give_back() {
    if (returned_) return;
    for (std::size_t k = 0; k < group_.size(); ++k) items_[group_[k]].second.answer = std::move(songs_[k].answer);
    returned_ = true;
  }

 private:
  std::vector<TagItem>& items_;
  const std::vector<std::size_t>& group_;
  std::vector<services::RecordingMatch> songs_;
  bool returned_ = false;
};

void push_unique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// Songs whose file gives a title and a number that disagree with where their
// match puts them, under another title: their releases are worth a look.
std::vector<std::string> conflicting_member_releases(const std::vector<std::size_t>& group,
                                                     const std::vector<FileNumbering>& hints,
                                                     const std::vector<TagItem>& items) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const auto& match = items[group[k]].second;
    const auto& file = hints[k];
    if (!file.title || !file.track_no || !match.track_no || *match.track_no == *file.track_no) continue;
    if (todo::fold_for_match(*file.title) == todo::fold_for_match(match.title)) continue;
    if (mb_title_matches(*file.title, match.title)) continue;
    if (match.release_id) out.push_back(*match.release_id);
  }
  return out;
}

std::string recording_id_of(const json& track) {
  const json* recording = json_member(track, "recording");
  if (recording == nullptr) return {};
  return text_member(*recording, "id").value_or(std::string());
}

// Ids are compared without regard to ASCII letter case.
bool same_id(std::string_view a, std::string_view b) { return a.size() == b.size() && base::ascii_iequal(a, b); }

}  // namespace

base::Result<void> choose_folder_release(Pipeline& p, const std::string& folder, const std::vector<std::size_t>& group,
                                         const std::vector<core::store::ToIdentify>& tracks,
                                         std::vector<TagItem>& items, StageMemos& memos, Replaced& replaced) {
  std::vector<std::int64_t> ids;
  ids.reserve(group.size());
  for (const std::size_t i : group) ids.push_back(tracks.at(items[i].first).track_id);

  std::vector<std::string> candidates = TRY(folder_release_candidates(p.store, folder, ids));

  std::vector<FileNumbering> hints;
  hints.reserve(group.size());
  for (const std::size_t i : group) {
    const auto& track = tracks.at(items[i].first);
    hints.push_back(tags::file_numbering_tags(p.store, track.track_id, track.duration_s));
  }

  std::vector<std::string> chosen;
  for (const std::int64_t id : ids) {
    const AlbumChoice choice = TRY(album_choice_for_track(p.store, id));
    if (const auto* use = std::get_if<UseRelease>(&choice)) push_unique(chosen, use->release_id);
  }

  if (!chosen.empty()) {
    std::vector<std::string> front = chosen;
    for (const auto& id : candidates) push_unique(front, id);
    candidates = std::move(front);
  } else {
    MatchLoan loan(items, group);
    if (auto files = album_search_terms(loan.songs(), hints)) {
      const std::optional<std::string_view> artist =
          files->artist ? std::optional<std::string_view>(*files->artist) : std::nullopt;
      if (auto answer = services::search_release(p.client, files->title, artist)) {
        std::vector<album_choice::Release> summaries;
        const json* releases = json_member(*answer, "releases");
        for (const auto& id : sort_releases(*answer, files->title, files->artist, files->various)) {
          if (releases == nullptr || !releases->is_array()) break;
          for (const auto& entry : *releases) {
            if (text_member(entry, "id") == id) {
              summaries.push_back(album_choice_from_answer(entry));
              break;
            }
          }
        }
        memos.searches[folder] = std::move(summaries);
        const ReleaseAnswer holding = release_holding_files(loan.songs(), hints, *answer, files->title, files->artist,
                                                            files->various, memos.releases, memos.fetch);
        if (holding) {
          if (auto id = text_member(*holding, "id")) {
            std::fputs(fmt::format("tolvar: {}: the files say \"{}\"; MusicBrainz release {} holds them\n", folder,
                                   files->title, *id)
                           .c_str(),
                       stderr);
            std::vector<std::string> front{*id};
            for (const auto& other : candidates) push_unique(front, other);
            candidates = std::move(front);
          }
        }
      }
    }
  }

  const std::vector<std::string> conflicts = conflicting_member_releases(group, hints, items);
  for (const auto& id : conflicts) push_unique(candidates, id);

  const auto& first = items[group.front()].second.release_id;
  if (!first) {
    if (group.size() == 1 && candidates.empty()) return {};
  } else {
    const bool all_on_it = std::all_of(group.begin(), group.end(),
                                       [&](std::size_t i) { return items[i].second.release_id == first; });
    if (all_on_it && conflicts.empty() && (candidates.empty() || candidates.front() == *first)) return {};
    if (group.size() == 1 && candidates.empty()) return {};
  }

  ReleaseAnswer release;
  std::vector<const json*> placements;
  {
    MatchLoan loan(items, group);
    if (group.size() == 1) {
      for (const auto& id : candidates) {
        ReleaseAnswer candidate = release_memo(memos.releases, memos.fetch, id);
        if (!candidate) continue;
        if (media_fit(loan.songs(), hints, *candidate).front() != nullptr) {
          release = std::move(candidate);
          break;
        }
      }
    } else {
      release = first_fitting_release(chosen, loan.songs(), hints, memos.releases, memos.fetch);
      if (!release) {
        release = choose_album_release(loan.songs(), hints, items, candidates, memos.releases, memos.fetch);
      }
    }
    if (!release) return {};
    placements = media_fit(loan.songs(), hints, *release);
  }
  const std::string release_id = text_member(*release, "id").value_or(std::string());

  for (std::size_t k = 0; k < group.size(); ++k) {
    const json* track = placements[k];
    if (track == nullptr) continue;
    auto& match = items[group[k]].second;
    const std::string on_release = recording_id_of(*track);
    if (!same_id(on_release, match.recording_id)) {
      if (TRY(file_recording_hint(p.store, ids[k], on_release))) continue;
      auto taken = services::match_for_release_track(*track, *release);
      if (!taken) continue;
      std::fputs(fmt::format("tolvar: {}: AcoustID's recording {} isn't on this folder's release {}; taking the "
                             "album's recording {} at its position\n",
                             tracks.at(items[group[k]].first).path, match.recording_id, release_id,
                             taken->recording_id)
                     .c_str(),
                 stderr);
      taken->score = match.score;
      match = std::move(*taken);
    } else if (auto placed = services::place_on_release(match, *release)) {
      match = std::move(*placed);
    }
  }

  auto earlier = TRY(numbering_hints(p, folder, ids, *release));
  for (auto& [row, match] : earlier) {
    replaced.emplace_back(core::store::ToIdentify{row.id, std::move(row.path), std::move(row.fingerprint), row.duration_s},
                          std::move(match));
  }
  return {};
}

void align_album_titles(const std::vector<std::size_t>& group, std::vector<TagItem>& items) {
  const auto common = batch_album_title(group, items);
  if (!common) return;
  for (const std::size_t i : group) {
    auto& match = items[i].second;
    if (match.album == *common) continue;
    const auto titles = services::recording_release_titles(match);
    if (std::find(titles.begin(), titles.end(), *common) == titles.end()) continue;
    match = services::release_from_recording(match, *common);
  }
}

base::Result<void> align_editions(Pipeline& p, const std::vector<std::size_t>& group,
                                  const std::vector<core::store::ToIdentify>& tracks, std::vector<TagItem>& items,
                                  StageMemos& memos) {
  std::map<std::pair<std::string, std::string>, std::size_t> tally;
  for (const std::size_t i : group) {
    const auto& match = items[i].second;
    if (match.release_group_id && match.release_id) ++tally[{*match.release_group_id, *match.release_id}];
  }
  if (tally.empty()) return {};
  // The map is ordered by the pair, so the first of the highest count wins ties.
  auto best = tally.begin();
  for (auto it = tally.begin(); it != tally.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  const auto [group_id, chosen_id] = best->first;

  for (const std::size_t i : group) {
    auto& match = items[i].second;
    if (match.release_group_id != group_id || !match.release_id || *match.release_id == chosen_id) continue;
    const ReleaseAnswer chosen = release_memo(memos.releases, memos.fetch, chosen_id);
    const ReleaseAnswer current = release_memo(memos.releases, memos.fetch, *match.release_id);
    if (!chosen || !current) continue;
    const auto there = find_recording_in_media(*chosen, *current, match.recording_id);
    if (!there) continue;
    const bool same = *there == match.recording_id;
    if (!same && TRY(file_recording_hint(p.store, tracks.at(items[i].first).track_id, *there))) continue;
    std::optional<services::RecordingMatch> moved;
    if (same && services::is_wide_answer(match.answer)) {
      moved = services::match_on_release_id(match.answer, chosen_id);
    } else {
      auto looked_up = services::recording_on_release(p.client, *there, chosen_id);
      if (!looked_up || !*looked_up) continue;
      moved = std::move(**looked_up);
    }
    if (auto placed = services::place_on_release(*moved, *chosen)) moved = std::move(placed);
    match = std::move(*moved);
  }
  return {};
}

base::Result<void> check_file_album(Pipeline& p, const core::store::ToIdentify& track, TagItem& item,
                                    StageMemos& memos) {
  const AlbumChoice choice = TRY(album_choice_for_track(p.store, track.track_id));
  if (std::holds_alternative<UseRelease>(choice)) return clear_album_found(p.store, track.track_id);

  auto& match = item.second;
  const FileNumbering file = tags::file_numbering_tags(p.store, track.track_id, track.duration_s);
  if (!file_album_differs(match, file.album)) return clear_album_found(p.store, track.track_id);

  std::fputs(fmt::format("tolvar: {}: the file says \"{}\", MusicBrainz has the song on \"{}\": the file's album "
                         "stays until you choose\n",
                         track.path, file.album.value_or(""), match.album.value_or(""))
                 .c_str(),
             stderr);
  if (std::holds_alternative<std::monostate>(choice)) {
    album_choice::Found found;
    found.file_album = file.album.value_or("");
    ReleaseAnswer release;
    if (auto known = memos.releases.find(*match.release_id); known != memos.releases.end()) {
      release = known->second;
    } else if (auto fetched = memos.fetch(*match.release_id)) {
      release = std::move(*fetched);  // not kept in the memo
    }
    if (release) {
      (void)store_release_tracklist(p.store, *release);
      found.release = album_choice_from_answer(*release);
    } else {
      found.release.id = *match.release_id;
      found.release.title = match.album.value_or("");
      found.release.artist = match.album_artist.value_or("");
    }
    found.track_no = match.track_no;
    if (auto folder = album_folder(track.path)) {
      if (auto searched = memos.searches.find(folder->string()); searched != memos.searches.end()) {
        found.candidates = searched->second;
      }
    }
    TRY(store_album_found(p.store, track.track_id, found));
  }
  match = services::match_without_release(match);
  memos.kept.insert(track.track_id);
  return {};
}

}  // namespace tolvar::meta::pipeline

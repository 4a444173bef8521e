#include "meta/pipeline/release_choice.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>

#include "meta/services/musicbrainz.h"

namespace tolvar::meta::pipeline {

using nlohmann::json;

namespace {

const std::string* text_at(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string text_or_empty(const json& object, const char* key) {
  const std::string* text = text_at(object, key);
  return text != nullptr ? *text : std::string();
}

const json& releases_of(const json& answer) {
  static const json empty = json::array();
  if (!answer.is_object()) return empty;
  auto it = answer.find("releases");
  return it != answer.end() && it->is_array() ? *it : empty;
}

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

bool is_official(const json& release) {
  const std::string* status = text_at(release, "status");
  return status != nullptr && *status == "Official";
}

struct ReleaseEntry {
  std::string title;
  std::uint64_t listing = 0;
  std::uint64_t tracks = 0;
  std::string group;
};

struct ReleaseCandidate {
  std::uint64_t listing = 0;
  std::uint64_t tracks = 0;
  std::string id;
};

struct ReleaseScore {
  std::uint64_t agreeing = 0;
  bool fits = false;
  std::uint64_t hint_rank = 0;
  std::uint64_t overlap = 0;
  std::uint64_t distance = 0;
  std::uint64_t placed = 0;
  std::uint64_t items_placed = 0;
  std::uint64_t listing = 0;
  std::string id;
  ReleaseAnswer answer;
};

// Larger is better everywhere except the distance and the id.
bool better(const ReleaseScore& a, const ReleaseScore& b) {
  return std::tie(a.agreeing, a.fits, a.hint_rank, a.overlap) != std::tie(b.agreeing, b.fits, b.hint_rank, b.overlap)
             ? std::tie(a.agreeing, a.fits, a.hint_rank, a.overlap) > std::tie(b.agreeing, b.fits, b.hint_rank, b.overlap)
         : a.distance != b.distance ? a.distance < b.distance
         : std::tie(a.placed, a.items_placed, a.listing) != std::tie(b.placed, b.items_placed, b.listing)
             ? std::tie(a.placed, a.items_placed, a.listing) > std::tie(b.placed, b.items_placed, b.listing)
             : a.id < b.id;
}

std::unordered_set<std::string> track_recordings(const json& release) {
  std::unordered_set<std::string> ids;
  if (!release.is_object()) return ids;
  auto media = release.find("media");
  if (media == release.end() || !media->is_array()) return ids;
  for (const auto& medium : *media) {
    if (!medium.is_object()) continue;
    auto tracks = medium.find("tracks");
    if (tracks == medium.end() || !tracks->is_array()) continue;
    for (const auto& track : *tracks) {
      if (!track.is_object()) continue;
      auto recording = track.find("recording");
      if (recording == track.end()) continue;
      if (const std::string* id = text_at(*recording, "id")) ids.insert(*id);
    }
  }
  return ids;
}

struct ChoiceContext {
  const std::vector<RecordingMatch>& songs;
  const std::vector<FileNumbering>& numbering;
  bool numbered = false;
  const std::vector<TagItem>& work_items;
  const std::vector<std::string>& preferred;
  ReleaseMemo& memo;
  const ReleaseFetch& fetch;
};

struct BestSlots {
  std::optional<ReleaseScore> overall;
  std::optional<ReleaseScore> official;
};

void score_release_candidate(const ChoiceContext& c, const ReleaseCandidate& candidate, BestSlots& best) {
  ReleaseAnswer answer = release_memo(c.memo, c.fetch, candidate.id);
  if (!answer) return;
  ReleaseScore score;
  score.id = candidate.id;
  const auto recordings = track_recordings(*answer);
  for (const auto& song : c.songs) score.overlap += recordings.count(song.recording_id) > 0 ? 1 : 0;
  if (c.numbered) {
    score.agreeing = release_fit(c.songs, c.numbering, *answer).placed;
    score.fits = totals_fit_release(c.numbering, *answer);
  } else {
    score.agreeing = score.overlap;
  }
  if (auto it = std::find(c.preferred.begin(), c.preferred.end(), candidate.id); it != c.preferred.end()) {
    score.hint_rank = c.preferred.size() - static_cast<std::uint64_t>(it - c.preferred.begin());
  }
  score.distance = abs_diff(static_cast<std::uint64_t>(std::max<std::int64_t>(0, services::release_track_count(*answer))),
                            c.songs.size());
  for (const auto& song : c.songs) score.placed += song.release_id == candidate.id ? 1 : 0;
  for (const auto& item : c.work_items) score.items_placed += item.second.release_id == candidate.id ? 1 : 0;
  score.listing = candidate.listing;
  if (score.agreeing < 2) return;
  score.answer = std::move(answer);
  if (is_official(*score.answer) && (!best.official || better(score, *best.official))) best.official = score;
  if (!best.overall || better(score, *best.overall)) best.overall = std::move(score);
}

}  // namespace

ReleaseFetch release_fetch(const services::HttpClient& client) {
  return [&client](std::string_view release_id) { return services::release_cached_shared(client, release_id); };
}

ReleaseAnswer release_memo(ReleaseMemo& memo, const ReleaseFetch& fetch, std::string_view release_id) {
  const std::string id(release_id);
  if (auto it = memo.find(id); it != memo.end()) return it->second;
  auto fetched = fetch(release_id);
  if (!fetched || !*fetched) return nullptr;
  memo.emplace(id, *fetched);
  return *fetched;
}

std::optional<std::string> batch_album_title(const std::vector<std::size_t>& group, const std::vector<TagItem>& items) {
  std::map<std::string, std::uint64_t> listing;
  std::map<std::string, std::uint64_t> albums;
  for (std::size_t position : group) {
    if (position >= items.size()) continue;
    const RecordingMatch& song = items[position].second;
    std::set<std::string> titles;
    for (const auto& release : releases_of(song.answer)) {
      if (const std::string* title = text_at(release, "title")) titles.insert(*title);
    }
    for (const auto& title : titles) ++listing[title];
    if (song.album) ++albums[*song.album];
  }
  std::optional<std::string> best;
  std::uint64_t best_listing = 0;
  std::uint64_t best_albums = 0;
  // The map walks titles in byte order, so a tie keeps the smaller title.
  for (const auto& [title, count] : listing) {
    if (count < 2) continue;
    const std::uint64_t album_count = albums.count(title) ? albums[title] : 0;
    if (!best || count > best_listing || (count == best_listing && album_count > best_albums)) {
      best = title;
      best_listing = count;
      best_albums = album_count;
    }
  }
  return best;
}

ReleaseAnswer first_fitting_release(const std::vector<std::string>& candidate_ids,
                                    const std::vector<RecordingMatch>& songs,
                                    const std::vector<FileNumbering>& numbering, ReleaseMemo& memo,
                                    const ReleaseFetch& fetch) {
  const std::size_t n = songs.size();
  for (const auto& id : candidate_ids) {
    ReleaseAnswer release = release_memo(memo, fetch, id);
    if (!release) continue;
    const auto placements = media_fit(songs, numbering, *release);
    const auto placed = static_cast<std::size_t>(
        std::count_if(placements.begin(), placements.end(), [](const json* p) { return p != nullptr; }));
    if (2 * placed < std::max<std::size_t>(n, 1)) continue;
    return release;
  }
  return nullptr;
}

ReleaseAnswer release_holding_files(const std::vector<RecordingMatch>& songs,
                                    const std::vector<FileNumbering>& numbering, const json& answer,
                                    std::string_view album_title, const std::optional<std::string>& album_artist,
                                    bool various, ReleaseMemo& memo, const ReleaseFetch& fetch) {
  ReleaseAnswer best;
  std::tuple<std::size_t, bool, std::size_t> best_key{};
  for (const auto& id : sort_releases(answer, album_title, album_artist, various)) {
    ReleaseAnswer release = release_memo(memo, fetch, id);
    if (!release) continue;
    const ReleaseFit fit = release_fit(songs, numbering, *release);
    if (fit.placed == 0) continue;
    const std::tuple<std::size_t, bool, std::size_t> key{fit.placed, totals_fit_release(numbering, *release),
                                                         fit.found};
    if (!best || key > best_key) {
      best = std::move(release);
      best_key = key;
    }
  }
  return best;
}

ReleaseAnswer choose_album_release(const std::vector<RecordingMatch>& songs,
                                   const std::vector<FileNumbering>& numbering,
                                   const std::vector<TagItem>& work_items, const std::vector<std::string>& preferred,
                                   ReleaseMemo& memo, const ReleaseFetch& fetch) {
  const std::uint64_t n = songs.size();
  const bool numbered = !numbering.empty() && numbering.size() == songs.size();
  std::optional<std::int64_t> agreed_total;
  if (numbered && numbering.front().track_total) {
    const std::int64_t t = *numbering.front().track_total;
    const bool all = std::all_of(numbering.begin(), numbering.end(), [t](const FileNumbering& f) {
      return f.track_total == t && (!f.disc_no || *f.disc_no == 1);
    });
    if (all) agreed_total = t;
  }
  if (n < 2) return nullptr;

  // Release entries, each recording counting a release once.
  std::map<std::string, ReleaseEntry> entries;
  std::unordered_set<std::string> official;
  std::unordered_map<std::string, std::string> dates;
  for (const auto& song : songs) {
    std::unordered_set<std::string> seen;
    for (const auto& release : releases_of(song.answer)) {
      const std::string* id = text_at(release, "id");
      if (id == nullptr || !seen.insert(*id).second) continue;
      if (is_official(release)) official.insert(*id);
      dates[*id] = text_or_empty(release, "date");
      auto [it, inserted] = entries.try_emplace(*id);
      if (inserted) {
        it->second.title = text_or_empty(release, "title");
        it->second.listing = 1;
        it->second.tracks =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, services::release_track_count(release)));
        auto group = release.find("release-group");
        it->second.group = group != release.end() ? text_or_empty(*group, "id") : std::string();
      } else {
        ++it->second.listing;
      }
    }
  }

  // One id per (title, track count, release group): most listed, then smaller id.
  std::map<std::tuple<std::string, std::uint64_t, std::string>, ReleaseCandidate> groups;
  for (const auto& [id, entry] : entries) {
    auto key = std::make_tuple(entry.title, entry.tracks, entry.group);
    auto it = groups.find(key);
    // Ids arrive in byte order, so only a higher listing replaces a kept one.
    if (it == groups.end()) {
      groups.emplace(std::move(key), ReleaseCandidate{entry.listing, entry.tracks, id});
    } else if (entry.listing > it->second.listing) {
      it->second = ReleaseCandidate{entry.listing, entry.tracks, id};
    }
  }
  std::vector<ReleaseCandidate> sorted;
  sorted.reserve(groups.size());
  for (auto& [key, candidate] : groups) sorted.push_back(std::move(candidate));
  std::sort(sorted.begin(), sorted.end(), [](const ReleaseCandidate& a, const ReleaseCandidate& b) {
    return a.listing != b.listing ? a.listing > b.listing : a.id < b.id;
  });

  const ChoiceContext context{songs, numbering, numbered, work_items, preferred, memo, fetch};
  BestSlots best;
  std::unordered_set<std::string> scored;

  for (const auto& id : preferred) {
    if (scored.size() >= 2) break;
    if (scored.count(id)) continue;
    auto entry = entries.find(id);
    ReleaseCandidate candidate{entry != entries.end() ? entry->second.listing : 0,
                               entry != entries.end() ? entry->second.tracks : 0, id};
    scored.insert(id);
    score_release_candidate(context, candidate, best);
  }

  for (std::size_t index = 0; index < sorted.size() && scored.size() <= 4; ++index) {
    const ReleaseCandidate& candidate = sorted[index];
    if (scored.count(candidate.id)) continue;
    const bool usual_length =
        candidate.tracks == n || (agreed_total && static_cast<std::int64_t>(candidate.tracks) == *agreed_total);
    if (index >= 3 && !usual_length) {
      const auto songs_on = std::count_if(songs.begin(), songs.end(),
                                          [&](const RecordingMatch& s) { return s.release_id == candidate.id; });
      const bool item_on = std::any_of(work_items.begin(), work_items.end(),
                                       [&](const TagItem& item) { return item.second.release_id == candidate.id; });
      if (songs_on < 2 && !item_on) continue;
    }
    scored.insert(candidate.id);
    score_release_candidate(context, candidate, best);
  }

  std::vector<ReleaseCandidate> officials;
  for (const auto& candidate : sorted) {
    if (official.count(candidate.id) && !scored.count(candidate.id)) officials.push_back(candidate);
  }
  std::sort(officials.begin(), officials.end(), [n](const ReleaseCandidate& a, const ReleaseCandidate& b) {
    const auto da = abs_diff(a.tracks, n);
    const auto db = abs_diff(b.tracks, n);
    if (da != db) return da < db;
    if (a.listing != b.listing) return a.listing > b.listing;
    return a.id < b.id;
  });
  for (const auto& candidate : officials) {
    if (scored.size() >= 8) break;
    const std::string& date = dates[candidate.id];
    std::uint64_t unlisted = 0;
    if (!date.empty()) {
      for (const auto& song : songs) {
        const json& releases = releases_of(song.answer);
        if (releases.size() < 25) continue;
        bool lists = false;
        std::string latest;
        for (const auto& release : releases) {
          if (const std::string* id = text_at(release, "id"); id != nullptr && *id == candidate.id) lists = true;
          if (const std::string* d = text_at(release, "date"); d != nullptr && *d > latest) latest = *d;
        }
        if (!lists && latest < date) ++unlisted;
      }
    }
    const std::uint64_t support = unlisted + candidate.listing;
    bool worth = false;
    if (!best.overall) {
      worth = support >= 2;
    } else {
      const ReleaseScore& top = *best.overall;
      worth = support > top.agreeing || (support == top.agreeing && abs_diff(candidate.tracks, n) < top.distance) ||
              (agreed_total && static_cast<std::int64_t>(candidate.tracks) == *agreed_total && !top.fits);
    }
    if (!worth) continue;
    scored.insert(candidate.id);
    score_release_candidate(context, candidate, best);
  }

  if (!best.overall) return nullptr;
  if (best.official && !is_official(*best.overall->answer) &&
      2 * best.official->agreeing >= best.overall->agreeing) {
    return best.official->answer;
  }
  return best.overall->answer;
}

}  // namespace tolvar::meta::pipeline

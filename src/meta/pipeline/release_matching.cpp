#include "meta/pipeline/release_matching.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/text.h"
#include "meta/organize/organized_paths.h"
#include "meta/pipeline/text_fold.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

constexpr std::string_view kVariousArtistsId = "89ad4ac3-39f7-470e-963a-56509c546377";

const std::string* text_of(const json& o, const char* key) {
  const json* v = base::json_member(o, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

std::vector<TrackEntry> flatten(const json& release) {
  std::vector<TrackEntry> out;
  std::int64_t m = 0;
  for (const json& medium : base::json_array_member(release, "media")) {
    ++m;
    const std::int64_t medium_pos = base::json_int_member(medium, "position").value_or(m);
    std::int64_t t = 0;
    for (const json& track : base::json_array_member(medium, "tracks")) {
      ++t;
      out.push_back({medium_pos, base::json_int_member(track, "position").value_or(t), &track});
    }
  }
  return out;
}

const std::string* recording_id_of(const json& track) {
  const json* rec = base::json_member(track, "recording");
  return rec != nullptr ? text_of(*rec, "id") : nullptr;
}

std::string track_title(const json& track) {
  if (const std::string* t = text_of(track, "title")) return *t;
  if (const json* rec = base::json_member(track, "recording")) {
    if (const std::string* t = text_of(*rec, "title")) return *t;
  }
  return {};
}

std::optional<double> track_length_ms(const json& track) {
  if (const json* l = base::json_member(track, "length"); l != nullptr && l->is_number()) return l->get<double>();
  if (const json* rec = base::json_member(track, "recording")) {
    if (const json* l = base::json_member(*rec, "length"); l != nullptr && l->is_number()) return l->get<double>();
  }
  return std::nullopt;
}

bool single_medium(const json& release) { return base::json_array_member(release, "media").size() == 1; }

bool position_agrees(const FileNumbering& file, const TrackEntry& entry, bool single) {
  if (!file.track_no || *file.track_no != entry.position) return false;
  return single || file.disc_no.value_or(1) == entry.medium;
}

}  // namespace

std::vector<std::optional<TrackEntry>> match_media_tracks(const std::vector<RecordingMatch>& songs,
                                                          const std::vector<FileNumbering>& numbering,
                                                          const json& release) {
  const std::vector<TrackEntry> entries = flatten(release);
  const bool single = single_medium(release);
  const bool numbered = numbering.size() == songs.size();
  std::vector<bool> used(entries.size(), false);
  std::vector<std::optional<TrackEntry>> slots(songs.size());

  auto first_with_recording = [&](const std::string& id) -> std::optional<std::size_t> {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (const std::string* r = recording_id_of(*entries[e].track); r != nullptr && *r == id) return e;
    }
    return std::nullopt;
  };

  // Pass 1: by recording id, unless the file's own number and title point
  // clearly at another track.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const auto e = first_with_recording(songs[i].recording_id);
    if (!e || used[*e]) continue;
    if (numbered) {
      const FileNumbering& file = numbering[i];
      const std::string file_title = file.title ? todo::fold_for_match(*file.title) : std::string();
      if (!file_title.empty() && file.track_no && !position_agrees(file, entries[*e], single) &&
          todo::fold_for_match(track_title(*entries[*e].track)) != file_title) {
        const bool elsewhere = std::any_of(entries.begin(), entries.end(), [&](const TrackEntry& other) {
          return position_agrees(file, other, single) && todo::fold_for_match(track_title(*other.track)) == file_title;
        });
        if (elsewhere) continue;
      }
    }
    used[*e] = true;
    slots[i] = entries[*e];
  }
  if (!numbered) return slots;

  // Pass 2: by position, title and length.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    if (slots[i]) continue;
    const FileNumbering& file = numbering[i];
    const std::optional<double> known = file.length ? file.length : songs[i].length;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      if (used[e]) continue;
      const TrackEntry& entry = entries[e];
      if (file.track_no && !position_agrees(file, entry, single)) continue;
      const std::string t = track_title(*entry.track);
      if (!mb_title_matches(songs[i].title, t) && !(file.title && mb_title_matches(*file.title, t))) continue;
      if (!file.track_no && known) {
        if (auto ms = track_length_ms(*entry.track); ms && std::fabs(*known - *ms / 1000.0) > 7.0) continue;
      }
      used[e] = true;
      slots[i] = entry;
      break;
    }
  }

  // Pass 3: by recording id again, for what is still open.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    if (slots[i]) continue;
    const auto e = first_with_recording(songs[i].recording_id);
    if (!e || used[*e]) continue;
    used[*e] = true;
    slots[i] = entries[*e];
  }
  return slots;
}

std::vector<const json*> media_fit(const std::vector<RecordingMatch>& songs,
                                   const std::vector<FileNumbering>& numbering, const json& release) {
  std::vector<const json*> out;
  for (const auto& slot : match_media_tracks(songs, numbering, release)) {
    out.push_back(slot ? slot->track : nullptr);
  }
  return out;
}

ReleaseFit release_fit(const std::vector<RecordingMatch>& songs, const std::vector<FileNumbering>& numbering,
                       const json& release) {
  const auto slots = match_media_tracks(songs, numbering, release);
  const bool several_media = base::json_array_member(release, "media").size() >= 2;
  ReleaseFit fit;
  for (std::size_t k = 0; k < slots.size(); ++k) {
    if (!slots[k]) continue;
    ++fit.found;
    if (k < numbering.size() && numbering[k].track_no) {
      const FileNumbering& file = numbering[k];
      if (slots[k]->position != *file.track_no) continue;
      if (several_media && slots[k]->medium != file.disc_no.value_or(1)) continue;
    }
    ++fit.placed;
  }
  return fit;
}

bool totals_fit_release(const std::vector<FileNumbering>& numbering, const json& release) {
  if (numbering.empty()) return false;
  std::map<std::int64_t, std::int64_t> totals;
  std::optional<std::int64_t> disc_total;
  for (const FileNumbering& file : numbering) {
    if (!file.track_total || *file.track_total <= 0) return false;
    const std::int64_t disc = file.disc_no.value_or(1);
    auto [it, added] = totals.emplace(disc, *file.track_total);
    if (!added && it->second != *file.track_total) return false;
    if (file.disc_total) disc_total = std::max(disc_total.value_or(0), *file.disc_total);
  }
  const std::int64_t highest = totals.rbegin()->first;
  const std::int64_t discs = disc_total ? std::max(highest, *disc_total) : highest;
  const json& media = base::json_array_member(release, "media");
  if (static_cast<std::int64_t>(media.size()) != discs) return false;
  for (const auto& [disc, total] : totals) {
    if (disc < 1 || disc - 1 >= discs) return false;
    const json& medium = media[static_cast<std::size_t>(disc - 1)];
    std::optional<std::int64_t> count;
    if (const json* tracks = base::json_member(medium, "tracks"); tracks != nullptr && tracks->is_array()) {
      count = static_cast<std::int64_t>(tracks->size());
    } else {
      count = base::json_int_member(medium, "track-count");
    }
    if (!count || *count != total) return false;
  }
  return true;
}

std::optional<std::string> find_recording_in_media(const json& target, const json& source,
                                                   std::string_view recording_id) {
  const auto src = flatten(source);
  const auto dst = flatten(target);
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (const std::string* r = recording_id_of(*src[i].track); r != nullptr && *r == recording_id) {
      at = i;
      break;
    }
  }
  if (!at) return std::nullopt;
  for (const auto& t : dst) {
    if (const std::string* r = recording_id_of(*t.track); r != nullptr && *r == recording_id) {
      return std::string(recording_id);
    }
  }
  const bool share = std::any_of(src.begin(), src.end(), [&](const TrackEntry& s) {
    const std::string* rs = recording_id_of(*s.track);
    return rs != nullptr && std::any_of(dst.begin(), dst.end(), [&](const TrackEntry& d) {
             const std::string* rd = recording_id_of(*d.track);
             return rd != nullptr && *rd == *rs;
           });
  });
  if (!share && !dst.empty() && src.size() == dst.size()) {
    if (const std::string* r = recording_id_of(*dst[*at].track)) return *r;
    return std::nullopt;
  }
  auto key_of = [](const json& track) {
    const json* rec = base::json_member(track, "recording");
    const std::string* t = rec != nullptr ? text_of(*rec, "title") : nullptr;
    return organize::alnum_only(base::to_lower_full(t != nullptr ? *t : std::string()));
  };
  const std::string key = key_of(*src[*at].track);
  if (key.empty() || dst.empty()) return std::nullopt;
  for (const auto& t : dst) {
    if (key_of(*t.track) != key) continue;
    if (const std::string* r = recording_id_of(*t.track)) return *r;
    return std::nullopt;
  }
  return std::nullopt;
}

bool loose_title_other_number(const RecordingMatch& song, const FileNumbering& file) {
  if (!file.title || !file.track_no || !song.track_no || *song.track_no == *file.track_no) return false;
  if (todo::fold_for_match(*file.title) == todo::fold_for_match(song.title)) return false;
  return mb_title_matches(*file.title, song.title);
}

bool file_album_differs(const RecordingMatch& song, const std::optional<std::string>& file_album) {
  const auto name = meaningful_album(file_album ? std::optional<std::string_view>(*file_album) : std::nullopt);
  if (!name || !song.album || !song.release_id) return false;
  if (has_non_latin(*name) || has_non_latin(*song.album)) return false;
  if (todo::same_text(*name, *song.album)) return false;
  return !song.album_override || !todo::same_text(*name, song.album_override->text);
}

std::optional<AlbumSearch> album_search_terms(const std::vector<RecordingMatch>& songs,
                                              const std::vector<FileNumbering>& numbering) {
  const std::size_t n = songs.size();
  if (n == 0 || numbering.size() != n) return std::nullopt;
  std::map<std::string, std::size_t> counts;
  for (const FileNumbering& file : numbering) {
    if (auto name = meaningful_album(file.album ? std::optional<std::string_view>(*file.album) : std::nullopt)) {
      ++counts[*name];
    }
  }
  if (counts.empty()) return std::nullopt;
  // The map is in byte order, so the first of equal counts is the smallest.
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  if (best->second * 2 < n) return std::nullopt;
  for (const RecordingMatch& song : songs) {
    if (song.album && todo::same_text(best->first, *song.album)) return std::nullopt;
  }
  AlbumSearch out{best->first, std::nullopt, false};
  for (const FileNumbering& file : numbering) {
    if (file.album_artist && !base::trim_white_space(*file.album_artist).empty()) {
      out.artist = *file.album_artist;
      break;
    }
  }
  if (!out.artist) {
    for (const FileNumbering& file : numbering) {
      if (file.artist && !base::trim_white_space(*file.artist).empty()) {
        out.artist = *file.artist;
        break;
      }
    }
  }
  if (out.artist) {
    const std::string folded = fold_accents(base::to_lower_full(*out.artist));
    if (folded == "va" || folded == "various" || folded == "various artists") {
      out.artist.reset();
      out.various = true;
    }
  }
  return out;
}

std::vector<std::string> sort_releases(const json& answer, std::string_view album_title,
                                       const std::optional<std::string>& album_artist, bool various) {
  struct Ranked {
    bool artist_match, official, plain_type;
    std::string date, id;
  };
  std::vector<Ranked> ranked;
  for (const json& release : base::json_array_member(answer, "releases")) {
    const std::string* title = text_of(release, "title");
    if (title == nullptr || !todo::same_text(album_title, *title)) continue;
    if (!various) {
      const json& credit = base::json_array_member(release, "artist-credit");
      if (!credit.empty()) {
        const json* artist = base::json_member(credit.front(), "artist");
        const std::string* id = artist != nullptr ? text_of(*artist, "id") : nullptr;
        if (id != nullptr && *id == kVariousArtistsId) continue;
      }
    }
    const std::string* id = text_of(release, "id");
    if (id == nullptr) continue;
    Ranked r{};
    const json* credit = base::json_member(release, "artist-credit");
    r.artist_match = album_artist && mb_title_matches(*album_artist, credit != nullptr ? services::credit_text(*credit) : std::string());
    const std::string* status = text_of(release, "status");
    r.official = status != nullptr && *status == "Official";
    if (const json* group = base::json_member(release, "release-group")) {
      const std::string* primary = text_of(*group, "primary-type");
      const json* secondary = base::json_member(*group, "secondary-types");
      r.plain_type = primary != nullptr && (*primary == "Album" || *primary == "Single" || *primary == "EP") &&
                     (secondary == nullptr || !secondary->is_array() || secondary->empty());
    }
    const std::string* date = text_of(release, "date");
    r.date = date != nullptr && !date->empty() ? *date : "9999";
    r.id = *id;
    ranked.push_back(std::move(r));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::make_tuple(!a.artist_match, !a.official, !a.plain_type, std::cref(a.date), std::cref(a.id)) <
           std::make_tuple(!b.artist_match, !b.official, !b.plain_type, std::cref(b.date), std::cref(b.id));
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) out.push_back(ranked[i].id);
  return out;
}

}  // namespace tolvar::meta::pipeline

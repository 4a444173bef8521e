// The field rows of the tag form: what the picked songs share or not, the
// head, the tag boxes, the sources' values, and editing of single fields.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/store/featured_artists.h"
#include "core/store/title_from_name.h"
#include "engine/tags/form.h"
#include "tagkey/genre_key.h"

namespace tolvar::engine::tags {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Fills saved/value/mixed of a row from one value per song; `fill(k, out)`
// writes song k's value into `out`. Stops reading at the first difference.
template <class Fill>
void share_by(FieldRow& row, std::size_t n, Fill fill) {
  row.mixed = false;
  row.saved.clear();
  if (n > 0) {
    std::string first, other;
    fill(std::size_t{0}, first);
    for (std::size_t k = 1; k < n && !row.mixed; ++k) {
      fill(k, other);
      row.mixed = other != first;
    }
    if (!row.mixed) row.saved = std::move(first);
  }
  row.value = row.saved;
  row.changed = false;
}

// Every song's value, for the most common one of a mixed field.
template <class Fill>
std::vector<std::string> all_values(std::size_t n, Fill fill) {
  std::vector<std::string> out(n);
  for (std::size_t k = 0; k < n; ++k) fill(k, out[k]);
  return out;
}

// The record's text of a basic field; the track number is the one field
// that isn't text and is read by `identity_text`.
const std::string* identity_field(const std::optional<core::store::TrackIdentity>& id, std::size_t index) {
  if (!id) return nullptr;
  switch (index) {
    case 0:
      return &id->title;
    case 1:
      return &id->artist;
    case 2:
      return id->album ? &*id->album : nullptr;
    case 3:
      return id->album_artist ? &*id->album_artist : nullptr;
    case 5:
      return id->title_original ? &*id->title_original : nullptr;
    default:
      return nullptr;
  }
}

void identity_text(const std::optional<core::store::TrackIdentity>& id, std::size_t index, std::string& out) {
  if (index == 4) {
    out = id && id->track_no ? std::to_string(*id->track_no) : std::string();
    return;
  }
  const std::string* v = identity_field(id, index);
  if (v) {
    out.assign(*v);
  } else {
    out.clear();
  }
}

std::optional<std::string> original_field(const std::optional<core::store::TrackIdentity>& id, std::size_t index) {
  if (!id) return std::nullopt;
  switch (index) {
    case 0:
      return id->title_original;
    case 1:
      return id->artist_original;
    case 2:
      return id->album_original;
    case 3:
      return id->album_artist_original;
    default:
      return std::nullopt;
  }
}

const std::string* override_of(const SongTags& s, std::string_view key) {
  for (const auto& [k, v] : s.overrides) {
    if (k == key) return &v;
  }
  return nullptr;
}

void basic_value(const SongTags& s, std::size_t index, std::string& out) {
  if (const auto* o = override_of(s, field_key(index))) {
    out.assign(*o);
  } else if (index == 6) {
    out.assign(s.year ? *s.year : std::string_view());
  } else {
    identity_text(s.current, index, out);
  }
}

void stored_value(const SongTags& s, std::size_t index, std::string& out) {
  if (index == 6) {
    out.assign(s.year ? *s.year : std::string_view());
  } else {
    identity_text(s.stored, index, out);
  }
}

bool is_online(std::string_view source) {
  return source == "MusicBrainz" || source == "Discogs" || source == "Last.fm";
}

std::string abbreviation(std::string_view source) {
  return source == "MusicBrainz" ? "MB" : source == "Discogs" ? "DC" : "LFM";
}

bool path_has_inbox_part(const std::filesystem::path& p) {
  for (const auto& part : p) {
    if (base::ascii_iequal(part.string(), "inbox")) return true;
  }
  return false;
}

}  // namespace

std::string tag_value_for_key(const std::vector<TagValue>& values,
                              const std::vector<std::pair<std::string, std::string>>& file_tags,
                              std::string_view key) {
  // The user's values first, then the sources', each distinct one once.
  std::string out;
  std::vector<std::string_view> found;
  bool any = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& v : values) {
      if (v.key != key) continue;
      any = true;
      if ((v.source == "You") != (pass == 0)) continue;
      if (std::find(found.begin(), found.end(), v.value) != found.end()) continue;
      if (!found.empty()) out += "; ";
      out += v.value;
      found.push_back(v.value);
    }
  }
  if (any) return out;
  for (const auto& [k, v] : file_tags) {
    if (k == key) return v;
  }
  return {};
}

namespace {

struct SourceKey {
  std::string_view source;
  std::string_view key;
};

// Which (source, key) pairs give a field's values, in the order they are listed.
const std::vector<SourceKey>& source_keys(std::size_t index) {
  static const std::array<std::vector<SourceKey>, kFieldCount> kTable = [] {
    std::array<std::vector<SourceKey>, kFieldCount> t;
    for (std::size_t i = 0; i < kFieldCount; ++i) t[i] = {{"MusicBrainz", field_key(i)}};
    t[4] = {{"MusicBrainz", "tracknumber"}};
    t[5] = {};
    t[11] = {};
    t[6] = {{"MusicBrainz", "originaldate"}, {"MusicBrainz", "date"}, {"Discogs", "discogs_year"}};
    t[14] = {{"MusicBrainz", "label"}, {"Discogs", "discogs_label"}};
    t[15] = {{"MusicBrainz", "catalognumber"}, {"Discogs", "discogs_catno"}};
    return t;
  }();
  static const std::vector<SourceKey> kNone;
  return index < kFieldCount ? kTable[index] : kNone;
}

}  // namespace

namespace {

void append_source_values(const SongTags& song, std::size_t index, std::vector<SourceValue>& out) {
  for (const auto& [source, key] : source_keys(index)) {
    for (const auto& v : song.tag_values) {
      if (v.key == key && v.source == source) out.push_back({v.value, {abbreviation(source)}});
    }
  }
}

}  // namespace

std::vector<SourceValue> source_values_for(const SongTags& song, std::size_t index) {
  std::vector<SourceValue> out;
  append_source_values(song, index, out);
  return out;
}

FormHead build_head(const std::vector<SongTags>& songs, const std::optional<std::string>& music_root,
                    bool inbox_files) {
  FormHead head;
  for (const auto& s : songs) head.ids.push_back(s.id);
  for (std::size_t i = 0; i < kBasicFields; ++i) {
    auto& row = head.basic[i];
    row.key = std::string(field_key(i));
    row.label = std::string(field_row_label(i));
    for (const auto& s : songs) {
      if (override_of(s, row.key)) row.has_override = true;
    }
    share_by(row, songs.size(), [&](std::size_t k, std::string& out) { basic_value(songs[k], i, out); });
    if (songs.empty()) row.mixed = true;
    FieldRow tmp;
    share_by(tmp, songs.size(), [&](std::size_t k, std::string& out) { stored_value(songs[k], i, out); });
    row.stored_value = tmp.saved;
    if (i < 4) {
      share_by(tmp, songs.size(), [&](std::size_t k, std::string& out) {
        out = original_field(songs[k].stored, i).value_or("");
      });
      row.original_value = tmp.saved;
    }
  }

  const std::size_t n = songs.size();
  if (n == 1 && !songs[0].current) {
    head.title = "Not identified · " + core::store::title_from_filename(songs[0].path).value_or("");
    head.subtitle = "Unidentified track";
  } else if (n == 1) {
    const auto& c = *songs[0].current;
    head.title = c.title;
    head.subtitle = fmt::format("{} · {}", c.artist, c.album.value_or(""));
  } else {
    head.title = fmt::format("Edit tags · {} tracks", n);
    std::optional<std::string> album;
    bool same = n > 0;
    for (const auto& s : songs) {
      if (!s.current || !s.current->album || s.current->album->empty()) {
        same = false;
        break;
      }
      if (!album) album = *s.current->album;
      if (*album != *s.current->album) same = false;
    }
    head.subtitle = same ? *album : "Bulk edit: only the fields you change are written";
  }

  if (core::folders::hands_off()) {
    head.write_note = "Your edits stay in Tolvar; the files stay as they are";
  } else if (!music_root) {
    head.write_note = "Write to file: off for the dev store";
  } else {
    head.writes_files = true;
    for (const auto& s : songs) {
      const std::filesystem::path p(s.path);
      const bool in_library = base::path_within(p, *music_root) && !path_has_inbox_part(p);
      bool ok = !core::folders::in_protected_folder(p);
      if (ok && !in_library && !inbox_files) ok = core::folders::in_managed_folder(s.path);
      if (!ok) {
        head.writes_files = false;
        head.write_note = "Write to file: only for files in your Library or Inbox folder";
        break;
      }
    }
  }

  for (const auto& s : songs) {
    std::vector<SourceTag> seen;
    for (const auto& t : s.text_tags) {
      if (t.kind == "title") continue;
      SourceTag id{t.source, t.kind, t.name};
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      auto it = std::find_if(head.tag_tally.begin(), head.tag_tally.end(), [&](const TallyEntry& e) {
        return e.source == t.source && e.kind == t.kind && e.name == t.name;
      });
      if (it == head.tag_tally.end()) {
        head.tag_tally.push_back({t.source, t.kind, t.name, 0, 0});
        it = head.tag_tally.end() - 1;
      }
      ++it->songs;
      if (!std::isnan(t.weight) && t.weight > it->weight) it->weight = t.weight;
    }
  }
  std::stable_sort(head.tag_tally.begin(), head.tag_tally.end(), [](const TallyEntry& a, const TallyEntry& b) {
    if (a.songs != b.songs) return a.songs > b.songs;
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.name < b.name;
  });

  std::vector<std::string> originals;
  for (const auto& s : songs) originals.push_back(s.stored ? s.stored->title_original.value_or("") : "");
  if (!originals.empty()) {
    if (std::all_of(originals.begin(), originals.end(), [&](const auto& v) { return v == originals.front(); })) {
      head.original_title = originals.front();
    } else {
      head.original_titles_differ = true;
    }
  }
  head.no_stored_record = std::none_of(songs.begin(), songs.end(), [](const SongTags& s) { return s.stored.has_value(); });
  return head;
}

std::array<TagBox, 3> build_tag_boxes(const std::vector<SongTags>& songs, std::string_view level) {
  static constexpr std::array<std::string_view, 3> kKinds = {"genre", "mood", "tag"};
  std::array<TagBox, 3> boxes;
  for (std::size_t b = 0; b < 3; ++b) {
    const auto kind = kKinds[b];
    auto& box = boxes[b];
    const auto taken = [&](const core::store::TextTag& t) {
      return t.kind == kind && t.level == level && (t.source == "You" || (level == "recording" && t.source == "File"));
    };
    for (const auto& s : songs) {
      for (const auto& t : s.text_tags) {
        if (!taken(t)) continue;
        if (std::find(box.raw_names.begin(), box.raw_names.end(), t.name) == box.raw_names.end()) {
          box.raw_names.push_back(t.name);
        }
        const bool dup = std::any_of(box.chips.begin(), box.chips.end(),
                                     [&](const Chip& c) { return tagkey::same_genre(c.name, t.name); });
        if (!dup) box.chips.push_back({std::string(base::trim_white_space(t.name)), t.source});
      }
    }
    box.saved_chips = box.chips;

    if (level == "recording") {
      if (!songs.empty()) {
        const auto& first = songs.front();
        std::vector<std::string> medium, group;
        for (const auto& t : first.text_tags) {
          if (t.source != "You" || t.kind != kind) continue;
          auto* list = t.level == "medium" ? &medium : t.level == "release-group" ? &group : nullptr;
          if (!list) continue;
          if (std::none_of(list->begin(), list->end(), [&](const auto& n) { return tagkey::same_genre(n, t.name); })) {
            list->push_back(t.name);
          }
        }
        std::vector<std::string> parts;
        if (!medium.empty()) parts.push_back(fmt::format("CD {} adds {}", first.disc.value_or(1), join(medium, ", ")));
        if (!group.empty()) parts.push_back(fmt::format("the album adds {}", join(group, ", ")));
        if (!parts.empty()) box.above = fmt::format("Above this track: {}.", join(parts, " · "));
      }
    } else {
      std::vector<std::tuple<std::string, std::string, std::size_t>> counts;  // key, name, songs
      for (const auto& s : songs) {
        std::vector<std::string> keys;
        for (const auto& t : s.text_tags) {
          const bool below = t.kind == kind && ((t.level == "recording" && (t.source == "You" || t.source == "File")) ||
                                                (level == "release-group" && t.level == "medium" && t.source == "You"));
          if (!below) continue;
          auto key = tagkey::genre_key(t.name);
          if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
          keys.push_back(key);
          auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return std::get<0>(c) == key; });
          if (it == counts.end()) {
            counts.emplace_back(key, std::string(base::trim_white_space(t.name)), 1);
          } else {
            ++std::get<2>(*it);
          }
        }
      }
      std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        if (std::get<2>(a) != std::get<2>(b)) return std::get<2>(a) > std::get<2>(b);
        return std::get<1>(a) < std::get<1>(b);
      });
      for (const auto& [key, name, n] : counts) {
        const bool chip = std::any_of(box.chips.begin(), box.chips.end(),
                                      [&](const Chip& c) { return tagkey::same_genre(c.name, name); });
        if (!chip) box.gathered.push_back({name, n, songs.size()});
      }
    }

    std::vector<std::string> lower_names;
    for (const auto& s : songs) {
      for (const auto& t : s.text_tags) {
        if (!(t.kind == kind || (kind == "genre" && t.kind == "style")) || !is_online(t.source)) continue;
        const std::string name(base::trim_white_space(t.name));
        const std::string lower = base::to_lower_full(name);
        const auto at = std::find(lower_names.begin(), lower_names.end(), lower);
        const std::string abbr = abbreviation(t.source);
        if (at == lower_names.end()) {
          lower_names.push_back(lower);
          box.suggestions.push_back({name, {abbr}});
        } else {
          auto& sources = box.suggestions[static_cast<std::size_t>(at - lower_names.begin())].second;
          if (std::find(sources.begin(), sources.end(), abbr) == sources.end()) sources.push_back(abbr);
        }
      }
    }
    if (box.suggestions.size() > 5) box.suggestions.resize(5);
  }
  return boxes;
}

std::vector<std::pair<std::string, std::size_t>> gather_people(const std::vector<SongTags>& songs,
                                                               std::string_view level) {
  std::vector<std::pair<std::string, std::size_t>> out;
  if (level == "recording") return out;
  for (const auto& s : songs) {
    std::vector<std::string> known;
    for (const auto& v : s.tag_values) {
      if (v.source == "MusicBrainz" && v.key == "artists") known.push_back(v.value);
    }
    const std::string artist = s.current ? s.current->artist : std::string();
    std::vector<std::string> mine;
    for (const auto& p : core::analysis::match_credit_names(artist, known)) {
      if (!p.featured) continue;
      const std::string lower = base::ascii_lower(p.name);
      if (std::find(mine.begin(), mine.end(), lower) != mine.end()) continue;
      mine.push_back(lower);
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return base::ascii_lower(e.first) == lower; });
      if (it == out.end()) {
        out.emplace_back(p.name, 1);
      } else {
        ++it->second;
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

std::vector<Person> people_from_text(std::string_view text, const std::vector<std::string>& known,
                                     const std::vector<Person>& previous) {
  if (base::trim_white_space(text).empty()) return {};
  struct Found {
    std::size_t at;
    std::string name;
  };
  std::vector<Found> found;
  const std::string lower_text = base::ascii_lower(text);
  const auto consider = [&](const std::string& name) {
    if (base::trim_white_space(name).empty()) return;
    const std::string lower = base::ascii_lower(name);
    for (const auto& f : found) {
      if (base::ascii_lower(f.name) == lower) return;
    }
    const auto at = lower_text.find(lower);
    if (at != std::string::npos) found.push_back({at, name});
  };
  for (const auto& k : known) consider(k);
  for (const auto& p : previous) consider(p.name);
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
  std::vector<std::string> names;
  std::size_t end = 0;
  for (const auto& f : found) {
    if (!names.empty() && f.at < end) continue;
    names.push_back(f.name);
    end = f.at + f.name.size();
  }
  std::vector<core::analysis::CreditPart> parts;
  if (names.size() >= 2) {
    parts = core::analysis::match_credit_names(text, names);
  } else {
    parts = core::analysis::match_credit_names(text, known);
    if (parts.size() == 1) {
      if (auto feat = core::analysis::split_featuring(text)) {
        auto split = core::analysis::split_credits(text);
        if (!split.empty()) parts = std::move(split);
      }
    }
  }
  std::vector<Person> out;
  for (auto& p : parts) out.push_back({std::move(p.name), p.featured});
  const bool all_prev_featured =
      !previous.empty() && std::all_of(previous.begin(), previous.end(), [](const Person& p) { return p.featured; });
  if (all_prev_featured && std::all_of(out.begin(), out.end(), [&](const Person& p) {
        return std::any_of(previous.begin(), previous.end(),
                           [&](const Person& q) { return base::ascii_iequal(q.name, p.name); });
      })) {
    for (auto& p : out) p.featured = true;
  }
  return out;
}

std::vector<std::vector<FileValue>> file_values_by_field(const std::map<std::string, std::vector<FileValue>>& counts) {
  static constexpr std::array<std::string_view, kFieldCount> kFileKeys = {
      "title", "artist", "album", "album_artist", "tracknumber", "", "date", "tracktotal", "discnumber", "disctotal",
      "composer", "", "subtitle", "release_type", "label", "catalognumber", "lyricist", "producer", "conductor",
      "remixer", ""};
  std::vector<std::vector<FileValue>> out(kFieldCount);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFileKeys[i].empty()) continue;
    const auto it = counts.find(std::string(kFileKeys[i]));
    if (it == counts.end()) continue;
    auto& list = out[i];
    for (const auto& fv : it->second) {
      std::string value = fv.value;
      if (i == 6) value = std::string(base::cut_text(value, 4, value.size()));
      auto at = std::find_if(list.begin(), list.end(), [&](const FileValue& e) { return e.value == value; });
      if (at == list.end()) {
        list.push_back({value, fv.count});
      } else {
        at->count += fv.count;
      }
    }
    std::stable_sort(list.begin(), list.end(), [](const FileValue& a, const FileValue& b) { return a.count > b.count; });
    if (list.size() > 4) list.resize(4);
  }
  return out;
}

std::optional<std::pair<std::vector<std::string>, std::optional<std::string>>> album_release_ids(
    const std::vector<SongTags>& songs) {
  std::vector<std::string> recordings;
  std::optional<std::string> release;
  for (const auto& s : songs) {
    if (!s.current) continue;
    if (!s.current->mb_recording_id.empty()) recordings.push_back(s.current->mb_recording_id);
    if (!release && s.current->mb_release_id && !s.current->mb_release_id->empty()) release = s.current->mb_release_id;
  }
  if (recordings.empty() && !release) return std::nullopt;
  return std::make_pair(std::move(recordings), std::move(release));
}

void TagForm::build_fields(const std::vector<SongTags>& songs) {
  FormHead new_head = build_head(songs, music_root, inbox_files);

  // Every song's values only of the fields that differ: their hint is the
  // most common one.
  std::vector<std::vector<std::string>> values(kFieldCount);
  for (std::size_t i = 0; i < kBasicFields; ++i) {
    if (!new_head.basic[i].mixed) continue;
    values[i] = all_values(songs.size(), [&](std::size_t k, std::string& out) { basic_value(songs[k], i, out); });
  }
  std::vector<FieldRow> extras;
  for (std::size_t i = kBasicFields; i < kFieldCount; ++i) {
    FieldRow row;
    row.key = std::string(field_key(i));
    row.label = std::string(field_row_label(i));
    const auto fill = [&](std::size_t k, std::string& out) {
      const auto& s = songs[k];
      out = row.key == "discnumber" ? (s.disc ? std::to_string(*s.disc) : std::string())
                                    : tag_value_for_key(s.tag_values, s.file_tags, row.key);
    };
    share_by(row, songs.size(), fill);
    if (row.mixed) values[i] = all_values(songs.size(), fill);
    extras.push_back(std::move(row));
  }

  static constexpr std::array<std::string_view, 24> kSkipped = {
      "title",    "artist",   "album",     "album_artist", "albumartist", "date",          "originaldate",
      "tracknumber", "totaltracks", "discnumber", "totaldiscs", "comment",  "composer",      "lyricist",
      "producer", "conductor", "remixer",  "grouping",     "label",       "catalognumber", "releasetype",
      "discsubtitle", "length_ms", "release_quality"};
  std::vector<std::pair<std::string, std::string>> keys;  // (source, key)
  for (const auto& s : songs) {
    for (const auto& v : s.tag_values) {
      if (std::find(kSkipped.begin(), kSkipped.end(), v.key) != kSkipped.end()) continue;
      if (v.key.size() > 8 && v.key.starts_with("lastfm_") &&
          (v.key.ends_with("listeners") || v.key.ends_with("playcount"))) {
        continue;
      }
      if (std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return k.second == v.key; })) {
        keys.emplace_back(v.source, v.key);
      }
    }
  }
  const auto source_rank = [](const std::string& s) {
    return s == "MusicBrainz" ? 0 : s == "Discogs" ? 1 : s == "Last.fm" ? 2 : s == "You" ? 3 : 4;
  };
  std::vector<FieldRow> others;
  for (const auto& [source, key] : keys) {
    FieldRow row;
    row.key = key;
    row.label = field_label(key);
    row.group = source;
    row.read_only = key.starts_with("musicbrainz_") || key == "acoustid_id";
    share_by(row, songs.size(), [&](std::size_t k, std::string& out) {
      out = tag_value_for_key(songs[k].tag_values, songs[k].file_tags, key);
    });
    others.push_back(std::move(row));
  }
  std::stable_sort(others.begin(), others.end(), [&](const FieldRow& a, const FieldRow& b) {
    const int ra = source_rank(a.group), rb = source_rank(b.group);
    if (ra != rb) return ra < rb;
    if (a.group != b.group) return a.group < b.group;
    return a.label < b.label;
  });

  static constexpr std::array<std::size_t, 5> kRoles = {10, 16, 17, 18, 19};
  for (std::size_t r = 0; r < kRoles.size(); ++r) {
    const auto& row = extras[kRoles[r] - kBasicFields];
    people_roles[r] = !row.value.empty() || row.mixed;
  }

  std::vector<std::vector<SourceValue>> sources(kFieldCount);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    for (const auto& s : songs) append_source_values(s, i, sources[i]);
  }

  fetched = false;
  for (const auto& s : songs) {
    for (const auto& v : s.tag_values) {
      if (is_online(v.source) && !v.key.starts_with("musicbrainz_") && v.key != "lastfm_userplaycount" &&
          v.key != "acoustid_id") {
        fetched = true;
      }
    }
    for (const auto& t : s.text_tags) fetched = fetched || is_online(t.source);
  }

  std::vector<std::string> commons(kFieldCount);
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const bool mixed = i < kBasicFields ? new_head.basic[i].mixed : extras[i - kBasicFields].mixed;
    if (mixed) commons[i] = most_common_value(values[i]);
  }

  if (single_album && !songs.empty()) {
    // The first song by id, and the rows of its album.
    const auto first = std::min_element(songs.begin(), songs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    const SongRow* row = nullptr;
    for (const auto& r : rows) {
      if (r.id == first->id) row = &r;
    }
    if (row && !row->album_key.empty()) {
      std::vector<const SongRow*> album;
      for (const auto& r : rows) {
        if (r.album_key == row->album_key) album.push_back(&r);
      }
      const auto fill = [&](std::size_t index, std::string value) {
        auto& f = extras[index - kBasicFields];
        if (f.value.empty() && !f.mixed && commons[index].empty()) commons[index] = std::move(value);
      };
      std::size_t on_disc = 0;
      std::uint64_t top = 0;
      bool any_disc = false;
      for (const auto* r : album) {
        if (r->disc == row->disc) ++on_disc;
        if (r->disc) {
          any_disc = true;
          top = std::max(top, *r->disc);
        }
      }
      fill(7, std::to_string(on_disc));
      fill(8, std::to_string(row->disc.value_or(1)));
      fill(9, any_disc && top > 1 ? std::to_string(top) : "1");
    }
  }

  std::string level = "recording";
  if (single_album && tree_pick) {
    if (tree_pick->kind == TreeKey::Kind::Album) level = "release-group";
    if (tree_pick->kind == TreeKey::Kind::Disc) level = "medium";
  }
  tag_boxes = build_tag_boxes(songs, level);
  tag_level = level;

  head = std::move(new_head);
  extra_fields = std::move(extras);
  other_fields = std::move(others);
  common_values = std::move(commons);
  source_values = std::move(sources);
  auto_numbers.clear();
  file_values.assign(kFieldCount, {});
  credit_names.clear();
  if (!songs.empty()) {
    for (const auto& v : songs.front().tag_values) {
      if (v.source == "MusicBrainz" && v.key == "artists") credit_names.push_back(v.value);
    }
  }
  drafts = {};
  box_highlight = {};
  box_keyed = {};

  std::vector<std::int64_t> ids;
  for (const auto& s : songs) ids.push_back(s.id);
  if (ids != built_for) {
    artist_people.clear();
    built_for = ids;
  }
  gathered_people = gather_people(songs, level);
  gathered_from = songs.size();
  refresh_artist_people();
}

void TagForm::refresh_artist_people() {
  const std::string title = head ? head->basic[0].value : std::string();
  const std::string artist = head ? head->basic[1].value : std::string();
  std::vector<Person> previous = artist_people;
  const auto has = [&](const std::string& name) {
    return std::any_of(previous.begin(), previous.end(), [&](const Person& p) { return base::ascii_iequal(p.name, name); });
  };
  for (const auto& n : core::store::credit_names(title)) {
    if (!has(n)) previous.push_back({n, true});
  }
  for (const auto& p : album_artist_people) {
    if (!has(p.name)) previous.push_back(p);
  }
  artist_people = people_from_text(artist, credit_names, previous);
}

// ---- field editing

FieldRow* TagForm::row_at(std::size_t index) {
  return const_cast<FieldRow*>(std::as_const(*this).row_at(index));
}

const FieldRow* TagForm::row_at(std::size_t index) const {
  if (index >= kBasicFields) {
    const std::size_t e = index - kBasicFields;
    return e < extra_fields.size() ? &extra_fields[e] : nullptr;
  }
  return head ? &head->basic[index] : nullptr;
}

std::optional<FieldView> TagForm::field_view(std::size_t index) const {
  static constexpr std::array<std::string_view, kBasicFields> kViewLabels = {
      "Title", "Artist", "Album", "Album artist", "Track", "Original title", "Year"};
  const FieldRow* row = row_at(index);
  if (!row) return std::nullopt;
  FieldView v;
  v.key = row->key;
  v.value = row->value;
  v.hint = index < common_values.size() ? common_values[index] : std::string();
  v.mixed = row->mixed;
  if (index >= kBasicFields) {
    v.label = row->label;
    v.changed = row->changed;
    v.ro = row->read_only;
    return v;
  }
  v.label = std::string(kViewLabels[index]);
  v.changed = row->changed || row->reset_to_stored;
  if (index == 4 && !auto_numbers.empty()) {
    v.value = "auto";
    v.mixed = false;
    v.changed = true;
    v.ro = true;
  }
  return v;
}

std::vector<PillView> TagForm::field_pills(std::size_t index, std::string_view current) const {
  std::vector<PillView> out;
  static const std::vector<FileValue> kNoFiles;
  static const std::vector<SourceValue> kNoSources;
  const auto& files = index < file_values.size() ? file_values[index] : kNoFiles;
  const auto& sources = index < source_values.size() ? source_values[index] : kNoSources;
  for (const auto& f : files) out.push_back(file_value_pill(f, sources, current));
  for (const auto& s : sources) {
    const bool in_files = std::any_of(files.begin(), files.end(), [&](const FileValue& f) {
      return base::to_lower_full(f.value) == base::to_lower_full(s.value);
    });
    if (in_files) continue;
    PillView p;
    p.text = s.value;
    p.meta = join(s.sources, " ");
    p.tip = "From " + join(source_names(s.sources), ", ");
    p.kind = base::trim_white_space(s.value) == base::trim_white_space(current) ? 0 : 2;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::pair<FieldView, std::vector<PillView>>> TagForm::set_field(std::size_t index,
                                                                              std::string_view text) {
  FieldRow* row = row_at(index);
  if (!row) return std::nullopt;
  row->value = std::string(text);
  row->changed = row->value != row->saved;
  if (index < kBasicFields) row->reset_to_stored = false;
  auto view = field_view(index);
  return std::make_pair(*view, field_pills(index, view->value));
}

std::optional<OtherFieldView> TagForm::set_more(std::string_view key, std::string_view text) {
  for (auto& f : other_fields) {
    if (f.key != key) continue;
    f.value = std::string(text);
    f.changed = f.value != f.saved;
    return OtherFieldView{f.key, f.label, f.value, false, f.mixed, f.changed, f.read_only};
  }
  return std::nullopt;
}

std::optional<std::pair<FieldView, std::vector<PillView>>> TagForm::accept_value(std::size_t index,
                                                                                 std::string_view value) {
  auto out = set_field(index, value);
  if (out && index == 1) refresh_artist_people();
  return out;
}

void TagForm::auto_number() {
  std::optional<std::int64_t> disc_override;
  for (const auto& f : extra_fields) {
    if (f.key == "discnumber" && f.changed) disc_override = parse_whole_number(base::trim_white_space(f.value));
  }
  std::map<std::int64_t, std::int64_t> counters;
  std::vector<std::pair<std::int64_t, std::int64_t>> numbers;
  for (const auto& r : rows) {
    if (!picked.contains(r.id)) continue;
    const std::int64_t disc = disc_override ? *disc_override : r.disc ? static_cast<std::int64_t>(*r.disc) : 0;
    numbers.emplace_back(r.id, ++counters[disc]);
  }
  auto_numbers = std::move(numbers);
  if (head) {
    auto& track = head->basic[4];
    track.value = track.has_override ? track.stored_value : track.saved;
    track.changed = false;
    track.reset_to_stored = track.has_override;
  }
}

}  // namespace tolvar::engine::tags

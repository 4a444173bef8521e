#include "meta/services/musicbrainz_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/text.h"
#include "meta/pipeline/text_fold.h"
#include "meta/services/http_client.h"
#include "meta/services/musicbrainz.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;
using pipeline::MetaSource;
using pipeline::TagRow;

std::optional<std::string> text(const json& object, const char* name) {
  const json* m = base::json_member(object, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string text_or_empty(const json& object, const char* name) { return text(object, name).value_or(""); }

const json* array(const json& object, const char* name) {
  const json* m = base::json_member(object, name);
  return m != nullptr && m->is_array() ? m : nullptr;
}

const json& empty_array() {
  static const json a = json::array();
  return a;
}

const json& array_or_empty(const json& object, const char* name) {
  const json* a = array(object, name);
  return a != nullptr ? *a : empty_array();
}

bool is_text(const json& object, const char* name, std::string_view value) {
  const json* m = base::json_member(object, name);
  return m != nullptr && m->is_string() && m->get_ref<const std::string&>() == value;
}

std::optional<std::string> nested_text(const json& object, const char* outer, const char* inner) {
  const json* o = base::json_member(object, outer);
  return o != nullptr ? text(*o, inner) : std::nullopt;
}

std::optional<std::int64_t> signed_integer(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return value.get<std::int64_t>();
}

// A whole decimal number with an optional sign; a lone sign is not one.
std::optional<std::int64_t> decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read with the sign so that the most negative value still fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(s);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), n);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return n;
}

std::optional<std::int64_t> track_position(const json& entry) {
  for (const auto& medium : array_or_empty(entry, "media")) {
    const json* tracks = array(medium, "track");
    if (tracks == nullptr || tracks->empty() || tracks->front().is_null()) tracks = array(medium, "tracks");
    if (tracks == nullptr || tracks->empty()) continue;
    const json& first = tracks->front();
    if (const json* position = base::json_member(first, "position")) {
      if (auto n = signed_integer(*position)) return n;
    }
    if (auto number = text(first, "number")) {
      if (auto n = decimal(*number)) return n;
    }
  }
  return std::nullopt;
}

std::vector<CreditPart> credit_parts(const json& credit) {
  std::vector<CreditPart> parts;
  if (!credit.is_array()) return parts;
  for (const auto& element : credit) {
    parts.push_back(CreditPart{text_or_empty(element, "name"), text_or_empty(element, "joinphrase"),
                               nested_text(element, "artist", "id")});
  }
  return parts;
}

std::optional<std::string> release_id_of(const json& entry) { return text(entry, "id"); }

std::string_view date_key(const json& entry) {
  const json* date = base::json_member(entry, "date");
  if (date == nullptr || !date->is_string() || date->get_ref<const std::string&>().empty()) return "9999";
  return date->get_ref<const std::string&>();
}

bool has_non_latin_text(const std::optional<std::string>& t) { return t && pipeline::has_non_latin(*t); }

std::string_view release_label(const json& entry) {
  const json* repr = base::json_member(entry, "text-representation");
  return repr != nullptr && is_text(*repr, "language", "eng") ? "mb-en-release" : "mb-latn-release";
}

// The medium's title candidate of the recording's track on a sibling release.
std::optional<std::string> medium_track_title(const json& medium) {
  for (const char* name : {"track", "tracks"}) {
    const json* tracks = array(medium, name);
    if (tracks != nullptr && !tracks->empty()) {
      if (auto t = text(tracks->front(), "title")) return t;
    }
  }
  return std::nullopt;
}

void add_credit_row(std::vector<TagRow>& rows, std::string_view role, std::string_view name, float weight) {
  const std::string_view trimmed_name = pipeline::trim_white_space(name);
  if (trimmed_name.empty()) return;
  const std::string row_text =
      fmt::format("{}: {}", base::to_lower_full(pipeline::trim_white_space(role)), trimmed_name);
  if (std::any_of(rows.begin(), rows.end(), [&](const TagRow& r) { return r.name == row_text; })) return;
  rows.push_back(TagRow{row_text, "credit", "recording", weight, MetaSource::MusicBrainz});
}

}  // namespace

std::string credit_text(const json& credit) {
  std::string out;
  if (!credit.is_array()) return out;
  for (const auto& element : credit) out += text_or_empty(element, "name") + text_or_empty(element, "joinphrase");
  return out;
}

RecordingMatch build_recording_match(const json& answer, const json* entry) {
  RecordingMatch m;
  if (const json* length = base::json_member(answer, "length"); length != nullptr && length->is_number()) {
    m.length = length->get<double>() / 1000.0;
  }
  m.recording_id = text_or_empty(answer, "id");
  m.title = text_or_empty(answer, "title");
  if (const json* credit = array(answer, "artist-credit"); credit != nullptr && !credit->empty()) {
    m.artist = text_or_empty(credit->front(), "name");
    m.artist_id = nested_text(credit->front(), "artist", "id");
  }
  if (entry != nullptr) {
    m.track_no = track_position(*entry);
    const json* credit = base::json_member(*entry, "artist-credit");
    if (credit != nullptr) m.album_credits = credit_parts(*credit);
    m.release_group_id = nested_text(*entry, "release-group", "id");
    m.album = text(*entry, "title");
    if (credit != nullptr && credit->is_array()) {
      std::string artist = credit_text(*credit);
      if (!artist.empty()) m.album_artist = std::move(artist);
    }
    m.release_id = release_id_of(*entry);
  }
  auto [title_alt, album_alt] =
      latin_release_titles(answer, entry, m.title, m.album ? std::optional<std::string_view>(*m.album) : std::nullopt);
  m.title_override = std::move(title_alt);
  m.album_override = std::move(album_alt);
  if (const json* score = base::json_member(answer, "score")) {
    if (auto n = signed_integer(*score); n && *n >= 0 && *n <= std::numeric_limits<std::int32_t>::max()) {
      m.score = static_cast<std::int32_t>(*n);
    }
  }
  m.answer = answer;
  return m;
}

std::int32_t release_score(std::optional<std::string_view> album_hint, const json& entry) {
  std::int32_t score = 0;
  if (album_hint) {
    const std::string title = text_or_empty(entry, "title");
    if (eq_ignore_ascii_case(pipeline::trim_white_space(*album_hint), pipeline::trim_white_space(title))) score += 1;
    const double words = std::round(8.0 * static_cast<double>(pipeline::word_overlap(*album_hint, title)));
    if (!std::isnan(words)) score += static_cast<std::int32_t>(words);
  }
  if (is_text(entry, "status", "Official")) score += 4;
  if (const json* group = base::json_member(entry, "release-group"); group != nullptr && is_text(*group, "primary-type", "Album")) {
    const json* secondary = base::json_member(*group, "secondary-types");
    if (secondary == nullptr || (secondary->is_array() && secondary->empty())) score += 2;
    score += 1;
  }
  return score;
}

const json* pick_release(const json& releases, std::optional<std::string_view> album_hint) {
  if (!releases.is_array()) return nullptr;
  const json* best = nullptr;
  std::int32_t best_score = 0;
  for (const auto& entry : releases) {
    const std::int32_t score = release_score(album_hint, entry);
    if (best == nullptr || score > best_score || (score == best_score && date_key(entry) < date_key(*best))) {
      best = &entry;
      best_score = score;
    }
  }
  return best;
}

RecordingMatch recording_first_release(const json& answer) {
  return build_recording_match(answer, pick_release(array_or_empty(answer, "releases"), std::nullopt));
}

RecordingMatch release_from_recording(const RecordingMatch& match, std::optional<std::string_view> album_hint) {
  RecordingMatch m = build_recording_match(match.answer, pick_release(array_or_empty(match.answer, "releases"), album_hint));
  m.score = match.score;
  return m;
}

RecordingMatch match_without_release(const RecordingMatch& match) {
  RecordingMatch m = build_recording_match(match.answer, nullptr);
  m.score = match.score;
  return m;
}

RecordingMatch match_on_release_id(const json& answer, std::string_view release_id) {
  const json& releases = array_or_empty(answer, "releases");
  const json* entry = nullptr;
  for (const auto& r : releases) {
    if (is_text(r, "id", release_id)) {
      entry = &r;
      break;
    }
  }
  if (entry == nullptr) entry = pick_release(releases, std::nullopt);
  RecordingMatch m = build_recording_match(answer, entry);
  m.score = 100;
  return m;
}

std::optional<RecordingMatch> place_on_release(const RecordingMatch& match, const json& release_answer) {
  const json* found_medium = nullptr;
  const json* found_track = nullptr;
  for (const auto& medium : array_or_empty(release_answer, "media")) {
    for (const auto& track : array_or_empty(medium, "tracks")) {
      const json* recording = base::json_member(track, "recording");
      if (recording != nullptr && is_text(*recording, "id", match.recording_id)) {
        found_medium = &medium;
        found_track = &track;
        break;
      }
    }
    if (found_track != nullptr) break;
  }
  if (found_track == nullptr) return std::nullopt;

  json entry = release_answer;
  json medium = *found_medium;
  medium["tracks"] = json::array({*found_track});
  entry["media"] = json::array({std::move(medium)});
  entry.erase("label-info");

  json answer = match.answer.is_object() ? match.answer : json::object();
  json* releases = nullptr;
  if (auto it = answer.find("releases"); it != answer.end() && it->is_array()) {
    releases = &*it;
    drop_release_by_id(*releases, release_id_of(release_answer));
    releases->push_back(std::move(entry));
  } else {
    answer["releases"] = json::array({std::move(entry)});
    releases = &answer["releases"];
  }
  const json placed_entry = releases->back();
  RecordingMatch m = build_recording_match(answer, &placed_entry);
  m.score = match.score;
  return m;
}

std::optional<RecordingMatch> match_on_release_answer(const json& answer, const json& release_answer) {
  auto m = place_on_release(recording_first_release(answer), release_answer);
  if (m) m->score = 100;
  return m;
}

std::optional<RecordingMatch> match_for_release_track(const json& track, const json& release_answer) {
  const json* recording = base::json_member(track, "recording");
  if (recording == nullptr || !text(*recording, "id")) return std::nullopt;
  json answer = json::object();
  for (const char* name : {"id", "title", "length", "artist-credit"}) {
    const json* m = base::json_member(*recording, name);
    answer[name] = m != nullptr ? *m : json(nullptr);
  }
  answer["releases"] = json::array();
  return place_on_release(recording_first_release(answer), release_answer);
}

void merge_recording_releases(RecordingMatch& match, const json& answer) {
  json merged = answer.is_object() ? answer : json::object();
  const json* old = base::json_member(match.answer, "releases");
  merged["releases"] = old != nullptr ? *old : json(nullptr);
  match.answer = std::move(merged);
}

std::vector<std::string> recording_release_titles(const RecordingMatch& match) {
  std::vector<std::string> titles;
  for (const auto& r : array_or_empty(match.answer, "releases")) {
    if (auto t = text(r, "title")) titles.push_back(std::move(*t));
  }
  return titles;
}

void drop_release_by_id(json& releases, std::optional<std::string_view> id) {
  if (!releases.is_array()) return;
  json kept = json::array();
  for (auto& r : releases) {
    const auto rid = text(r, "id");
    const bool drop = id ? (rid && *rid == *id) : !rid;
    if (!drop) kept.push_back(std::move(r));
  }
  releases = std::move(kept);
}

base::Result<std::optional<RecordingMatch>> recording_match_by_id(const HttpClient& client,
                                                                  std::string_view recording_id,
                                                                  std::optional<std::string_view> album_hint) {
  const auto answer = TRY(recording_by_id(client, recording_id));
  if (!answer) return std::optional<RecordingMatch>();
  RecordingMatch m = build_recording_match(*answer, pick_release(array_or_empty(*answer, "releases"), album_hint));
  m.score = 100;
  return std::optional<RecordingMatch>(std::move(m));
}

base::Result<std::optional<RecordingMatch>> recording_on_release(const HttpClient& client,
                                                                 std::string_view recording_id,
                                                                 std::string_view release_id) {
  const auto answer = TRY(recording_by_id(client, recording_id));
  if (!answer) return std::optional<RecordingMatch>();
  return std::optional<RecordingMatch>(match_on_release_id(*answer, release_id));
}

void widen_match_answer(const HttpClient& client, RecordingMatch& match) {
  if (is_wide_answer(match.answer) || match.recording_id.empty()) return;
  auto asked = recording_by_id(client, match.recording_id);
  if (!asked || !*asked) return;
  json wide = std::move(**asked);
  const json* old_releases = base::json_member(match.answer, "releases");
  const json* releases = base::json_member(wide, "releases");
  if ((releases == nullptr || (releases->is_array() && releases->empty())) && old_releases != nullptr) {
    wide["releases"] = *old_releases;
  }
  if (match.release_id && old_releases != nullptr && old_releases->is_array()) {
    json* now = &wide["releases"];
    const bool missing = now->is_array() && std::none_of(now->begin(), now->end(), [&](const json& r) {
                           return is_text(r, "id", *match.release_id);
                         });
    if (missing) {
      for (const auto& r : *old_releases) {
        if (is_text(r, "id", *match.release_id)) {
          now->push_back(r);
          break;
        }
      }
    }
  }
  match.answer = std::move(wide);
}

base::Result<std::optional<LabelledText>> fetch_artist_latin_name(const HttpClient& client,
                                                                  std::string_view artist_id) {
  const auto answer = TRY(musicbrainz_get(client, fmt::format("artist/{}?inc=aliases&fmt=json", percent_encode(artist_id))));
  return artist_latin_name(answer);
}

std::vector<TagRow> relation_credits(const json& answer, float weight) {
  std::vector<TagRow> rows;
  for (const auto& relation : array_or_empty(answer, "relations")) {
    const std::string role = text_or_empty(relation, "type");
    if (auto name = nested_text(relation, "artist", "name")) {
      if (role == "vocal" || role == "instrument") {
        bool any = false;
        for (const auto& attribute : array_or_empty(relation, "attributes")) {
          if (!attribute.is_string()) continue;
          add_credit_row(rows, attribute.get_ref<const std::string&>(), *name, weight);
          any = true;
        }
        if (!any) add_credit_row(rows, role == "vocal" ? "vocals" : "instrument", *name, weight);
      } else {
        add_credit_row(rows, role, *name, weight);
      }
    }
    const json* work = base::json_member(relation, "work");
    if (work == nullptr) continue;
    for (const auto& inner : array_or_empty(*work, "relations")) {
      const auto type = text(inner, "type");
      if (!type || (*type != "writer" && *type != "composer" && *type != "lyricist" && *type != "arranger")) continue;
      if (auto name = nested_text(inner, "artist", "name")) add_credit_row(rows, *type, *name, weight);
    }
  }
  return rows;
}

std::vector<TagRow> recording_tags(const json& answer) {
  std::vector<TagRow> rows;
  genre_tag_rows(answer, "recording", rows);
  return rows;
}

std::optional<std::vector<TagRow>> artist_tags_from_answer(const json& answer, std::string_view artist_id) {
  if (!is_wide_answer(answer)) return std::nullopt;
  auto find_in = [&](const json& credit) -> const json* {
    if (!credit.is_array()) return nullptr;
    for (const auto& element : credit) {
      const json* artist = base::json_member(element, "artist");
      if (artist != nullptr && is_text(*artist, "id", artist_id) && array(*artist, "genres") != nullptr) return artist;
    }
    return nullptr;
  };
  const json* artist = find_in(array_or_empty(answer, "artist-credit"));
  for (const auto& release : array_or_empty(answer, "releases")) {
    if (artist != nullptr) break;
    artist = find_in(array_or_empty(release, "artist-credit"));
  }
  if (artist == nullptr) return std::nullopt;
  std::vector<TagRow> rows;
  genre_tag_rows(*artist, "artist", rows);
  return rows;
}

bool is_wide_answer(const json& answer) {
  const json* marker = base::json_member(answer, "_tolvar_wide");
  return marker != nullptr && marker->is_boolean() && marker->get<bool>();
}

std::optional<LabelledText> artist_latin_name(const json& artist) {
  const auto name = text(artist, "name");
  if (!has_non_latin_text(name)) return std::nullopt;
  if (auto alias = english_alias(artist)) return LabelledText{std::move(*alias), "mb-alias"};
  if (auto sort_name = text(artist, "sort-name")) {
    const std::string_view trimmed = pipeline::trim_white_space(*sort_name);
    if (!trimmed.empty() && !pipeline::has_non_latin(trimmed)) return LabelledText{flip_sort_name(trimmed), "mb-sort-name"};
  }
  return std::nullopt;
}

std::string flip_sort_name(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return std::string(text);
  const std::string_view first = pipeline::trim_white_space(text.substr(0, comma));
  const std::string_view second = pipeline::trim_white_space(text.substr(comma + 1));
  if (first.empty() || second.empty()) return std::string(text);
  return fmt::format("{} {}", second, first);
}

std::optional<LabelledText> artist_latin_name_cached(LatinNameMemo& memo, const HttpClient& client,
                                                     std::string_view artist_id) {
  const std::string key(artist_id);
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  auto asked = fetch_artist_latin_name(client, artist_id);
  std::optional<LabelledText> name = asked ? std::move(*asked) : std::nullopt;
  memo.emplace(key, name);
  return name;
}

void push_field_row(std::vector<pipeline::DetailField>& rows, std::string_view field, std::string_view level,
                    std::optional<std::string_view> value) {
  if (!value || pipeline::trim_white_space(*value).empty()) return;
  rows.push_back(pipeline::DetailField{std::string(field), std::string(*value), std::string(level),
                                       MetaSource::MusicBrainz});
}

std::vector<json> release_tracks_of(const json& release) {
  std::vector<json> tracks;
  for (const auto& medium : array_or_empty(release, "media")) {
    for (const auto& track : array_or_empty(medium, "tracks")) tracks.push_back(track);
  }
  return tracks;
}

std::int64_t release_track_count(const json& release) {
  std::int64_t total = 0;
  for (const auto& medium : array_or_empty(release, "media")) {
    const json* count = base::json_member(medium, "track-count");
    if (auto n = count != nullptr ? signed_integer(*count) : std::nullopt) {
      total += *n;
    } else {
      total += static_cast<std::int64_t>(array_or_empty(medium, "tracks").size());
    }
  }
  return total;
}

std::optional<std::string> english_alias(const json& entity) {
  const json* taken = nullptr;
  for (const auto& alias : array_or_empty(entity, "aliases")) {
    const auto name = text(alias, "name");
    const auto locale = text(alias, "locale");
    if (!name || pipeline::has_non_latin(*name) || !locale || !locale->starts_with("en") ||
        is_text(alias, "type", "Search hint")) {
      continue;
    }
    auto primary = [](const json& a) {
      const json* p = base::json_member(a, "primary");
      return p != nullptr && p->is_boolean() && p->get<bool>();
    };
    if (taken == nullptr || (!primary(*taken) && primary(alias))) taken = &alias;
  }
  if (taken == nullptr) return std::nullopt;
  return text(*taken, "name");
}

std::pair<std::optional<LabelledText>, std::optional<LabelledText>> latin_release_titles(
    const json& answer, const json* entry, std::string_view title, std::optional<std::string_view> album) {
  const bool title_non_latin = pipeline::has_non_latin(title);
  const bool album_non_latin = album && pipeline::has_non_latin(*album);
  if (!title_non_latin && !album_non_latin) return {};

  const std::optional<std::string> group = entry != nullptr ? nested_text(*entry, "release-group", "id") : std::nullopt;
  struct Scored {
    const json* entry;
    int score;
  };
  std::vector<Scored> ordered;
  for (const auto& r : array_or_empty(answer, "releases")) {
    int score = 0;
    if (group && nested_text(r, "release-group", "id") == group) score += 4;
    if (const json* repr = base::json_member(r, "text-representation")) {
      if (is_text(*repr, "language", "eng")) score += 2;
      if (is_text(*repr, "script", "Latn")) score += 1;
    }
    if (is_text(r, "status", "Official")) score += 1;
    ordered.push_back({&r, score});
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

  std::optional<LabelledText> title_alt;
  if (title_non_latin) {
    for (const auto& s : ordered) {
      std::optional<std::string> candidate;
      for (const auto& medium : array_or_empty(*s.entry, "media")) {
        candidate = medium_track_title(medium);
        if (candidate) break;
      }
      if (!candidate || pipeline::trim_white_space(*candidate).empty() || pipeline::has_non_latin(*candidate)) continue;
      title_alt = LabelledText{std::move(*candidate), std::string(release_label(*s.entry))};
      break;
    }
    if (!title_alt) {
      if (auto alias = english_alias(answer)) title_alt = LabelledText{std::move(*alias), "mb-alias"};
    }
  }

  std::optional<LabelledText> album_alt;
  if (album_non_latin && group) {
    for (const auto& s : ordered) {
      if (nested_text(*s.entry, "release-group", "id") != group) continue;
      const auto t = text(*s.entry, "title");
      if (!t || pipeline::trim_white_space(*t).empty() || pipeline::has_non_latin(*t)) continue;
      album_alt = LabelledText{*t, std::string(release_label(*s.entry))};
      break;
    }
  }
  return {std::move(title_alt), std::move(album_alt)};
}

std::optional<std::string> english_primary_alias(const json& alias) {
  const json* primary = base::json_member(alias, "primary");
  if (primary == nullptr || !primary->is_boolean() || !primary->get<bool>()) return std::nullopt;
  const auto locale = text(alias, "locale");
  const auto name = text(alias, "name");
  if (!locale || !locale->starts_with("en") || !name) return std::nullopt;
  const bool has_letter = std::any_of(name->begin(), name->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!has_letter) return std::nullopt;
  return name;
}

std::optional<Edition> edition_of_release(const std::vector<std::string>& excluded_ids, std::string_view wanted_format,
                                          const json& entry) {
  const json* art = base::json_member(entry, "cover-art-archive");
  const json* count = art != nullptr ? base::json_member(*art, "count") : nullptr;
  const auto n = count != nullptr ? signed_integer(*count) : std::nullopt;
  if (!n || *n <= 0) return std::nullopt;
  const auto id = text(entry, "id");
  if (!id || std::find(excluded_ids.begin(), excluded_ids.end(), *id) != excluded_ids.end()) return std::nullopt;

  Edition edition;
  edition.release_id = *id;
  edition.format_differs = true;
  for (const auto& medium : array_or_empty(entry, "media")) {
    const auto format = text(medium, "format");
    if (format && base::to_lower_full(*format).find(wanted_format) != std::string::npos) {
      edition.format_differs = false;
      break;
    }
  }
  for (const char* name : {"date", "country", "disambiguation"}) {
    const auto part = text(entry, name);
    if (!part || part->empty()) continue;
    if (!edition.label.empty()) edition.label.push_back(' ');
    edition.label += *part;
  }
  return edition;
}

}  // namespace tolvar::meta::services

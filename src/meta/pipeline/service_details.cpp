#include "meta/pipeline/service_details.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "meta/services/discogs.h"
#include "meta/services/http_client.h"
#include "meta/services/lastfm.h"
#include "meta/todo/credit_text.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;

const json& null_json() {
  static const json n;
  return n;
}

const json& at(const json& o, const char* key) {
  if (!o.is_object()) return null_json();
  auto it = o.find(key);
  return it == o.end() ? null_json() : *it;
}

std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

void add(std::vector<DetailField>& out, MetaSource source, std::string_view level, std::string_view name,
         const json& value) {
  add_detail_field(out, source, level, name, value);
}

void add_each(std::vector<DetailField>& out, MetaSource source, std::string_view level, std::string_view name,
              const json& list) {
  if (!list.is_array()) return;
  for (const auto& v : list) add(out, source, level, name, v);
}

std::vector<std::string> text_elements(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

void add_roles(std::vector<DetailField>& out, const json& relation, std::string_view level) {
  const json& name = at(at(relation, "artist"), "name");
  if (!name.is_string()) return;
  for (const auto& role : relation_roles(text_of(at(relation, "type")), text_elements(at(relation, "attributes")))) {
    add(out, MetaSource::MusicBrainz, level, role, name);
  }
}

// A medium's track list: "track" when it starts with a track, else "tracks".
const json& medium_tracks(const json& medium) {
  const json& track = at(medium, "track");
  if (track.is_array() && !track.empty() && !track.front().is_null()) return track;
  return at(medium, "tracks");
}

void release_fields(std::vector<DetailField>& out, const json& release) {
  constexpr auto mb = MetaSource::MusicBrainz;
  add(out, mb, "release", "musicbrainz_albumid", at(release, "id"));
  add(out, mb, "release", "date", at(release, "date"));
  add(out, mb, "release", "releasecountry", at(release, "country"));
  add(out, mb, "release", "barcode", at(release, "barcode"));
  if (const json& status = at(release, "status"); status.is_string()) {
    add_detail_field(out, mb, "release", "releasestatus", base::to_lower_full(status.get_ref<const std::string&>()));
  }
  add(out, mb, "release", "packaging", at(release, "packaging"));
  add(out, mb, "release", "script", at(at(release, "text-representation"), "script"));
  add(out, mb, "release", "language", at(at(release, "text-representation"), "language"));
  add(out, mb, "release", "release_disambiguation", at(release, "disambiguation"));
  if (const json& events = at(release, "release-events"); events.is_array()) {
    for (const auto& event : events) {
      const json& area = at(event, "area");
      const json& codes = at(area, "iso-3166-1-codes");
      std::string region;
      if (codes.is_array() && !codes.empty() && codes.front().is_string()) {
        region = codes.front().get<std::string>();
      } else {
        region = text_of(at(area, "name"));
      }
      add_detail_field(out, mb, "release", "release_event",
                       std::string(base::trim_white_space(region + " " + text_of(at(event, "date")))));
    }
  }
  if (const json& credits = at(release, "artist-credit"); credits.is_array()) {
    for (const auto& credit : credits) add(out, mb, "release", "musicbrainz_albumartistid", at(at(credit, "artist"), "id"));
    add_detail_field(out, mb, "release", "albumartistsort", todo::credit_sort_text(credits));
  }
  if (const json& media = at(release, "media"); media.is_array()) {
    for (const auto& medium : media) {
      const json& tracks = medium_tracks(medium);
      if (!tracks.is_array() || tracks.empty() || tracks.front().is_null()) continue;
      const json& track = tracks.front();
      add(out, mb, "release", "media", at(medium, "format"));
      add(out, mb, "release", "discnumber", at(medium, "position"));
      add(out, mb, "release", "discsubtitle", at(medium, "title"));
      add(out, mb, "release", "totaltracks", at(medium, "track-count"));
      add(out, mb, "release", "musicbrainz_releasetrackid", at(track, "id"));
      add(out, mb, "release", "tracknumber", at(track, "position"));
      add(out, mb, "release", "track_label", at(track, "number"));
      break;
    }
  }
  const json& group = at(release, "release-group");
  add(out, mb, "release-group", "musicbrainz_releasegroupid", at(group, "id"));
  const json& first = at(group, "first-release-date");
  add(out, mb, "release-group", "originaldate", first);
  if (first.is_string() && base::char_count(first.get_ref<const std::string&>()) >= 4) {
    add_detail_field(out, mb, "release-group", "originalyear",
                     std::string(base::cut_text(first.get_ref<const std::string&>(), 4, std::string::npos)));
  }
  if (const json& primary = at(group, "primary-type"); primary.is_string()) {
    add_detail_field(out, mb, "release-group", "releasetype", base::to_lower_full(primary.get_ref<const std::string&>()));
  }
  for (const auto& secondary : text_elements(at(group, "secondary-types"))) {
    add_detail_field(out, mb, "release-group", "releasetype", base::to_lower_full(secondary));
  }
}

base::Result<std::vector<DetailField>> fields_or_failure(const base::Result<json>& answer,
                                                         std::vector<DetailField> (*build)(const json&)) {
  if (!answer) return std::unexpected(answer.error());
  return build(*answer);
}

}  // namespace

void ServiceDetails::add_part(std::string_view level, base::Result<std::vector<TagRow>> part_tags,
                              base::Result<std::vector<DetailField>> part_fields) {
  if (part_tags) tags.insert(tags.end(), part_tags->begin(), part_tags->end());
  if (part_fields) fields.insert(fields.end(), part_fields->begin(), part_fields->end());
  if (part_tags && part_fields) {
    scopes.emplace_back(MetaSource::LastFm, std::string(level));
  } else {
    failed = true;
  }
}

void ServiceDetails::merge(const ServiceDetails& other) {
  tags.insert(tags.end(), other.tags.begin(), other.tags.end());
  fields.insert(fields.end(), other.fields.begin(), other.fields.end());
  if (!answer) answer = other.answer;
  scopes.insert(scopes.end(), other.scopes.begin(), other.scopes.end());
  failed = failed || other.failed;
}

std::vector<DetailField> lastfm_detail_fields(const json& track_answer, const json& album_answer,
                                              const json& artist_answer) {
  constexpr auto lf = MetaSource::LastFm;
  std::vector<DetailField> out;
  const json& track = at(track_answer, "track");
  add(out, lf, "recording", "lastfm_url", at(track, "url"));
  add(out, lf, "recording", "lastfm_listeners", at(track, "listeners"));
  add(out, lf, "recording", "lastfm_playcount", at(track, "playcount"));
  add(out, lf, "recording", "lastfm_wiki", at(at(track, "wiki"), "summary"));
  const json& album = at(album_answer, "album");
  add(out, lf, "release-group", "lastfm_album_url", at(album, "url"));
  add(out, lf, "release-group", "lastfm_album_listeners", at(album, "listeners"));
  add(out, lf, "release-group", "lastfm_album_playcount", at(album, "playcount"));
  add(out, lf, "release-group", "lastfm_album_wiki", at(at(album, "wiki"), "summary"));
  const json& artist = at(artist_answer, "artist");
  add(out, lf, "artist", "lastfm_artist_url", at(artist, "url"));
  add(out, lf, "artist", "lastfm_artist_listeners", at(at(artist, "stats"), "listeners"));
  add(out, lf, "artist", "lastfm_artist_playcount", at(at(artist, "stats"), "playcount"));
  add(out, lf, "artist", "lastfm_artist_bio", at(at(artist, "bio"), "summary"));
  if (const json& similar = at(at(artist, "similar"), "artist"); similar.is_array()) {
    for (const auto& s : similar) add(out, lf, "artist", "lastfm_similar_artist", at(s, "name"));
  }
  return out;
}

std::vector<DetailField> discogs_detail_fields(const json& result) {
  constexpr auto dc = MetaSource::Discogs;
  constexpr std::string_view level = "release-group";
  std::vector<DetailField> out;
  add(out, dc, level, "discogs_year", at(result, "year"));
  add(out, dc, level, "discogs_country", at(result, "country"));
  add(out, dc, level, "discogs_catno", at(result, "catno"));
  add_each(out, dc, level, "discogs_label", at(result, "label"));
  add_each(out, dc, level, "discogs_format", at(result, "format"));
  add_each(out, dc, level, "discogs_barcode", at(result, "barcode"));
  const json& type = at(result, "type");
  const std::string type_text = type.is_string() ? type.get<std::string>() : std::string("release");
  add(out, dc, level, fmt::format("discogs_{}_id", type_text), at(result, "id"));
  if (type_text == "release") {
    std::string master = detail_value_text(dc, at(result, "master_id"));
    const auto digits = master.find_first_not_of('0');
    master = digits == std::string::npos ? std::string() : master.substr(digits);
    add_detail_field(out, dc, level, "discogs_master_id", master);
  }
  if (const json& uri = at(result, "uri"); uri.is_string()) {
    const std::string& u = uri.get_ref<const std::string&>();
    add_detail_field(out, dc, level, "discogs_url", u.starts_with("http") ? u : std::string(services::kDiscogsSite) + u);
  }
  return out;
}

std::vector<TagRow> discogs_genre_tags(const json& result) {
  std::vector<TagRow> out;
  for (const char* kind : {"genre", "style"}) {
    for (const auto& name : text_elements(at(result, kind))) {
      out.push_back({name, kind, "release-group", 1.0f, MetaSource::Discogs});
    }
  }
  return out;
}

std::vector<std::string> relation_roles(std::string_view type, const std::vector<std::string>& attributes) {
  if (type == "vocal" || type == "instrument") {
    if (attributes.empty()) return {type == "vocal" ? "performer:vocals" : "performer:instruments"};
    return todo::performer_roles(attributes);
  }
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"performer", "performer:performer"},
      {"programming", "performer:programming"},
      {"chorus master", "performer:chorus master"},
      {"concertmaster", "performer:concertmaster"},
      {"performing orchestra", "performer:orchestra"},
      {"mix", "mixer"},
      {"mix-DJ", "djmixer"},
      {"sound", "engineer"},
      {"audio", "engineer"},
      {"recording", "engineer"},
      {"orchestrator", "arranger"},
      {"vocal arranger", "arranger"},
      {"instrument arranger", "arranger"},
  };
  for (const auto& [t, name] : kNamed) {
    if (type == t) return {std::string(name)};
  }
  static constexpr std::string_view kSelf[] = {"writer",   "remixer",  "composer",  "lyricist",  "arranger",
                                               "producer", "engineer", "conductor", "librettist"};
  for (const auto t : kSelf) {
    if (type == t) return {std::string(type)};
  }
  return {fmt::format("credit:{}", type)};
}

std::vector<DetailField> musicbrainz_fields(std::string_view recording_id, const json& recording,
                                            const std::optional<std::string>& release_id, const json* release) {
  constexpr auto mb = MetaSource::MusicBrainz;
  std::vector<DetailField> out;
  add_detail_field(out, mb, "recording", "musicbrainz_recordingid", recording_id);
  add_each(out, mb, "recording", "isrc", at(recording, "isrcs"));
  add(out, mb, "recording", "recording_disambiguation", at(recording, "disambiguation"));
  if (const json& length = at(recording, "length");
      length.is_number_unsigned() || (length.is_number_integer() && length.get<std::int64_t>() >= 0)) {
    add(out, mb, "recording", "length_ms", length);
  }
  if (at(recording, "video") == json(true)) add_detail_field(out, mb, "recording", "video", "1");
  const json& credits = at(recording, "artist-credit");
  if (credits.is_array()) {
    for (const auto& credit : credits) {
      add(out, mb, "recording", "artists", at(credit, "name"));
      add(out, mb, "recording", "musicbrainz_artistid", at(at(credit, "artist"), "id"));
    }
  }
  add_detail_field(out, mb, "recording", "artistsort", todo::credit_sort_text(credits));
  if (const json& relations = at(recording, "relations"); relations.is_array()) {
    for (const auto& relation : relations) {
      add_roles(out, relation, "recording");
      const json& work = at(relation, "work");
      if (!work.is_object()) continue;
      add(out, mb, "work", "work", at(work, "title"));
      add(out, mb, "work", "musicbrainz_workid", at(work, "id"));
      add(out, mb, "work", "work_type", at(work, "type"));
      add_each(out, mb, "work", "work_language", at(work, "languages"));
      add_each(out, mb, "work", "iswc", at(work, "iswcs"));
      if (const json& work_relations = at(work, "relations"); work_relations.is_array()) {
        for (const auto& wr : work_relations) add_roles(out, wr, "work");
      }
    }
  }
  if (credits.is_array() && !credits.empty()) {
    const json& artist = at(credits.front(), "artist");
    add(out, mb, "artist", "artist_type", at(artist, "type"));
    add(out, mb, "artist", "artist_country", at(artist, "country"));
    add(out, mb, "artist", "artist_disambiguation", at(artist, "disambiguation"));
  }
  if (release_id) {
    if (const json& releases = at(recording, "releases"); releases.is_array()) {
      for (const auto& r : releases) {
        if (const json& id = at(r, "id"); id.is_string() && id.get_ref<const std::string&>() == *release_id) {
          release_fields(out, r);
          break;
        }
      }
    }
  }
  if (release != nullptr && at(*release, "id").is_string()) {
    if (const json& labels = at(*release, "label-info"); labels.is_array()) {
      for (const auto& info : labels) {
        add(out, mb, "release", "label", at(at(info, "label"), "name"));
        add(out, mb, "release", "musicbrainz_labelid", at(at(info, "label"), "id"));
        add(out, mb, "release", "catalognumber", at(info, "catalog-number"));
      }
    }
    if (const json& media = at(*release, "media"); media.is_array()) {
      add_detail_field(out, mb, "release", "totaldiscs", std::to_string(media.size()));
    }
    add(out, mb, "release", "asin", at(*release, "asin"));
    add(out, mb, "release", "release_quality", at(*release, "quality"));
  }
  return out;
}

ServiceDetails lastfm_album_details(const services::HttpClient& client, std::string_view key, DetailsMemo& memo,
                                    std::string_view artist, std::string_view album) {
  return memo.remember(fmt::format("lf-al:{}|{}", artist, album), [&] {
    auto tags = services::lastfm_fetch_top_tags(client, key, "release-group", artist, album);
    auto info = services::lastfm_entity_info(client, key, "release-group", artist, album);
    ServiceDetails out;
    out.add_part("release-group", std::move(tags),
                 fields_or_failure(info, [](const json& a) { return lastfm_detail_fields(json(), a, json()); }));
    return out;
  });
}

ServiceDetails lastfm_artist_details(const services::HttpClient& client, std::string_view key, DetailsMemo& memo,
                                     std::string_view artist) {
  return memo.remember(fmt::format("lf-ar:{}", artist), [&] {
    auto tags = services::lastfm_fetch_top_tags(client, key, "artist", artist, "");
    auto info = services::lastfm_entity_info(client, key, "artist", artist, "");
    ServiceDetails out;
    out.add_part("artist", std::move(tags),
                 fields_or_failure(info, [](const json& a) { return lastfm_detail_fields(json(), json(), a); }));
    return out;
  });
}

ServiceDetails lastfm_track_details(const services::HttpClient& client, std::string_view key, DetailsMemo& memo,
                                    std::string_view artist, std::string_view title,
                                    const std::optional<std::string>& album) {
  auto info = services::lastfm_track_info(client, key, artist, title);
  auto fields = fields_or_failure(info, [](const json& a) { return lastfm_detail_fields(a, json(), json()); });
  auto tags = services::lastfm_fetch_top_tags(client, key, "recording", artist, title);
  ServiceDetails out;
  if (info) out.answer = std::make_shared<const json>(std::move(*info));
  out.add_part("recording", std::move(tags), std::move(fields));
  if (album) out.merge(lastfm_album_details(client, key, memo, artist, *album));
  out.merge(lastfm_artist_details(client, key, memo, artist));
  return out;
}

ServiceDetails discogs_release_details(const services::HttpClient& client, std::string_view auth, DetailsMemo& memo,
                                       std::string_view artist, std::string_view album) {
  return memo.remember(fmt::format("dc:{}|{}", artist, album), [&] {
    ServiceDetails out;
    auto hit = services::discogs_album_hit(client, auth, artist, album);
    if (!hit) {
      out.failed = true;
      return out;
    }
    if (*hit) {
      out.tags = discogs_genre_tags(**hit);
      out.fields = discogs_detail_fields(**hit);
    }
    out.scopes.emplace_back(MetaSource::Discogs, "release-group");
    return out;
  });
}

}  // namespace tolvar::meta::pipeline

#include "meta/pipeline/tag_stage.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/store/title_from_name.h"
#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/text_fold.h"
#include "meta/services/discogs.h"
#include "meta/services/http_client.h"
#include "meta/services/musicbrainz.h"
#include "meta/tags/file_tags.h"
#include "meta/todo/match_text.h"

namespace tolvar::meta::pipeline {
namespace {

using nlohmann::json;
using services::RecordingMatch;

bool non_latin(std::string_view text) { return has_non_latin(text); }

// A signed decimal integer, digits only after an optional sign.
std::optional<std::int64_t> signed_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

void remember_artist(services::LatinNameMemo& memo, const json& artist) {
  if (!artist.is_object()) return;
  auto id = artist.find("id");
  auto aliases = artist.find("aliases");
  auto sort = artist.find("sort-name");
  if (id == artist.end() || !id->is_string()) return;
  if (aliases == artist.end() || !aliases->is_array() || sort == artist.end() || !sort->is_string()) return;
  if (memo.contains(id->get<std::string>())) return;
  memo.emplace(id->get<std::string>(), services::artist_latin_name(artist));
}

void remember_credit_artists(services::LatinNameMemo& memo, const json& holder) {
  if (!holder.is_object()) return;
  auto credits = holder.find("artist-credit");
  if (credits == holder.end() || !credits->is_array()) return;
  for (const auto& credit : *credits) {
    if (credit.is_object()) {
      if (auto artist = credit.find("artist"); artist != credit.end()) remember_artist(memo, *artist);
    }
  }
}

std::optional<std::string> group_alias(const services::HttpClient& client, TagRunCaches& caches,
                                       const std::string& group_id) {
  if (auto known = caches.group_aliases.find(group_id); known != caches.group_aliases.end()) return known->second;
  std::optional<std::string> alias;
  if (auto answer = services::release_group_cached(client, fmt::format("mb-rg:{}", group_id), group_id)) {
    alias = services::english_alias(*answer);
  }
  caches.group_aliases.emplace(group_id, alias);
  return alias;
}

}  // namespace

std::pair<std::vector<TagItem>, std::vector<TagItem>> split_requested_items(
    std::vector<TagItem> items, const std::optional<std::unordered_set<std::int64_t>>& requested,
    const std::vector<core::store::ToIdentify>& tracks) {
  std::pair<std::vector<TagItem>, std::vector<TagItem>> out;
  for (auto& item : items) {
    const bool asked = requested && !requested->empty() && item.first < tracks.size() &&
                       requested->contains(tracks[item.first].track_id);
    (asked ? out.first : out.second).push_back(std::move(item));
  }
  return out;
}

base::Result<core::store::TrackIdentity> file_tag_identity(core::store::Store& store, std::int64_t track_id,
                                                           const std::filesystem::path& path,
                                                           const tags::FileTags* fresh) {
  const auto stored = TRY(store.mutant_tags(track_id));
  auto pick = [&](std::string_view field, const std::optional<std::string> tags::FileTags::*member) {
    if (auto v = todo::file_field(stored, field)) return v;
    if (fresh != nullptr && fresh->*member) return fresh->*member;
    return std::optional<std::string>();
  };
  core::store::TrackIdentity identity;
  identity.title = pick("title", &tags::FileTags::title)
                       .or_else([&] { return core::store::title_from_filename(path); })
                       .value_or(std::string());
  identity.artist = pick("artist", &tags::FileTags::artist).value_or(std::string());
  identity.album = pick("album", &tags::FileTags::album);
  identity.album_artist = pick("albumartist", &tags::FileTags::album_artist);
  std::optional<std::string> number;
  if (auto text = todo::file_field(stored, "tracknumber")) {
    if (auto n = todo::leading_number(*text)) number = std::to_string(*n);
  }
  if (!number && fresh != nullptr && fresh->track) number = std::to_string(*fresh->track);
  if (number) identity.track_no = signed_number(*number);
  identity.title_source = "File";
  identity.album_source = "File";
  identity.artist_source = "File";
  return identity;
}

base::Result<void> mark_tagged(Pipeline& p, const core::store::ToIdentify& track, const RecordingMatch& match) {
  const tags::FileTags file = tags::read_file_tags(track.path, false, false);
  auto identity = TRY(file_tag_identity(p.store, track.track_id, track.path, &file));
  identity.mb_recording_id = match.recording_id;
  identity.mb_release_id = match.release_id;
  identity.mb_release_group_id = match.release_group_id;
  identity.mb_artist_id = match.artist_id;
  TRY(p.store.set_identity(track.track_id, identity));
  if (p.share_songs) (void)share_vectors_handsoff(p.store, p.shared_cache, track.track_id, match.recording_id);
  TRY(store_file_tag_rows(p.store, track.track_id, file));
  TRY(p.store.db().execute("UPDATE tracks SET status = 'tagged' WHERE id = ?1 AND status = 'identified'",
                           track.track_id));
  TRY(clear_lookup_retry(p.store, track.track_id));
  return {};
}

CatalogueIdentity tag_track(const services::HttpClient& client, const TagKeys& keys, const RecordingMatch& m,
                            TagRunCaches& caches, const std::optional<services::LastfmTrackInfo>& prefetched) {
  remember_credit_artists(caches.latin_names, m.answer);
  if (m.answer.is_object()) {
    if (auto releases = m.answer.find("releases"); releases != m.answer.end() && releases->is_array()) {
      for (const auto& r : *releases) remember_credit_artists(caches.latin_names, r);
    }
  }
  std::string title = m.title_override ? m.title_override->text : m.title;
  std::optional<std::string> album = m.album_override ? std::optional(m.album_override->text) : m.album;

  if (album && non_latin(*album) && m.release_group_id) {
    if (auto alias = group_alias(client, caches, *m.release_group_id)) album = *alias;
  }

  if (keys.lastfm && (non_latin(title) || !album || non_latin(*album))) {
    std::optional<services::LastfmTrackInfo> info = prefetched;
    if (!info) {
      if (auto answer = services::lastfm_track_info(client, *keys.lastfm, m.artist, m.title)) {
        info = services::parse_lastfm_track_info(*answer);
      }
    }
    if (info) {
      if (non_latin(title) && info->name && !non_latin(*info->name)) title = *info->name;
      if (info->album) {
        if (!album || (non_latin(*album) && !non_latin(*info->album))) album = *info->album;
      }
    }
  }

  if (!album && keys.discogs) {
    if (auto found = services::discogs_album_for_track(client, *keys.discogs, m.artist, m.title); found && *found) {
      album = **found;
    }
  }

  std::string artist = m.artist;
  if (non_latin(artist) && m.artist_id) {
    if (auto latin = services::artist_latin_name_cached(caches.latin_names, client, *m.artist_id)) {
      artist = latin->text;
    }
  }
  std::optional<std::string> album_artist = m.album_artist;
  if (album_artist && non_latin(*album_artist)) {
    if (auto latin = latin_credit_text(client, m.album_credits, caches)) album_artist = std::move(*latin);
  }

  CatalogueIdentity out;
  out.track_no = m.track_no;
  out.recording_id = m.recording_id;
  out.title = std::move(title);
  out.artist = std::move(artist);
  out.no_album = !album;
  out.album = std::move(album);
  out.album_artist = std::move(album_artist);
  out.release_id = m.release_id;
  out.release_group_id = m.release_group_id;
  out.artist_id = m.artist_id;
  return out;
}

void take_catalogue_ids(core::store::TrackIdentity& identity, const CatalogueIdentity& catalogue) {
  identity.mb_recording_id = catalogue.recording_id;
  identity.mb_release_id = catalogue.release_id;
  identity.mb_release_group_id = catalogue.release_group_id;
  identity.mb_artist_id = catalogue.artist_id;
}

std::optional<std::string> latin_credit_text(const services::HttpClient& client,
                                             const std::vector<services::CreditPart>& credits, TagRunCaches& caches) {
  std::string text;
  bool replaced = false;
  for (const auto& credit : credits) {
    std::string name = credit.name;
    if (non_latin(name) && credit.artist_id) {
      if (auto latin = services::artist_latin_name_cached(caches.latin_names, client, *credit.artist_id)) {
        name = latin->text;
        replaced = true;
      }
    }
    text += name;
    text += credit.joinphrase;
  }
  if (!replaced) return std::nullopt;
  return text;
}

std::optional<TagRow> title_tag_row(std::string_view title) {
  const auto trimmed = base::trim_white_space(title);
  if (trimmed.empty()) return std::nullopt;
  return TagRow{std::string(trimmed), "title", "recording", 10.0f, MetaSource::MusicBrainz};
}

std::vector<DetailField> recording_summary(const CatalogueIdentity& identity) {
  std::vector<DetailField> out;
  auto opt = [](const std::optional<std::string>& v) {
    return v ? std::optional<std::string_view>(*v) : std::optional<std::string_view>();
  };
  services::push_field_row(out, "title", "recording", identity.title);
  services::push_field_row(out, "artist", "recording", identity.artist);
  services::push_field_row(out, "album", "release", opt(identity.album));
  services::push_field_row(out, "album_artist", "release", opt(identity.album_artist));
  const std::optional<std::string> number =
      identity.track_no ? std::optional(std::to_string(*identity.track_no)) : std::nullopt;
  services::push_field_row(out, "tracknumber", "release", opt(number));
  return out;
}

std::vector<core::store::TextTag> tag_rows_to_store(const std::vector<TagRow>& rows) {
  std::vector<core::store::TextTag> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({std::string(source_name(r.source)), r.kind, r.level, r.name, r.weight});
  return out;
}

std::vector<core::store::TrackField> field_rows_to_store(const std::vector<DetailField>& rows) {
  std::vector<core::store::TrackField> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back({std::string(source_name(r.source)), r.level, r.name, r.value});
  return out;
}

}  // namespace tolvar::meta::pipeline

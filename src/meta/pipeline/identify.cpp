#include "meta/pipeline/identify.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/clock.h"
#include "base/text.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/store/title_from_name.h"
#include "meta/organize/organized_paths.h"
#include "meta/pipeline/album_choice.h"
#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/text_fold.h"
#include "meta/services/acoustid.h"
#include "meta/services/musicbrainz.h"
#include "meta/services/url_parts.h"
#include "meta/tags/file_tags.h"

namespace tolvar::meta::pipeline {
namespace {

using core::store::Store;
using core::store::TrackStatus;
using nlohmann::json;
using services::RecordingMatch;

constexpr double kLengthSlack = 7.0;

// A song that had an identity goes back to `tagged`; one without stays.
base::Result<void> keep_identity(Store& store, std::int64_t track_id) {
  if (TRY(store.track_identity(track_id))) TRY(store.set_status(track_id, TrackStatus::Tagged));
  return {};
}

void offer_for_handsoff(Pipeline& p, std::int64_t track_id) {
  if (p.shared_cache && p.share_songs) (void)share_unidentified_track(p.store, *p.shared_cache, track_id);
}

std::uint8_t album_points(const TrackHints& hints, const services::AcoustIdMatch& m) {
  if (!hints.album || m.release_group_titles.empty()) return 0;
  float best = 0;
  for (const auto& title : m.release_group_titles) best = std::max(best, word_overlap(*hints.album, title));
  return static_cast<std::uint8_t>(std::clamp(std::round(best * 4.0f), 0.0f, 255.0f));
}

std::string candidate_detail(const RecordingMatch& m, std::string_view source) {
  std::string out;
  // A view of the album itself, never of a temporary copy that dies before the loop reads it.
  const std::string_view album = m.album ? std::string_view(*m.album) : std::string_view();
  for (std::string_view part : {std::string_view(m.artist), album, source}) {
    if (part.empty()) continue;
    if (!out.empty()) out += " \xc2\xb7 ";
    out += part;
  }
  return out;
}

}  // namespace

base::Result<void> release_due_retries(Pipeline& p) {
  p.failed_lookups = 0;
  p.pass = PassCache{};
  auto& db = p.store.db();
  TRY(db.execute_batch(core::store::kLookupRetrySchema));
  if (p.keys.acoustid) TRY(db.execute("UPDATE lookup_retry SET next_try = 0 WHERE what = 'no-acoustid-key'"));
  if (p.musicbrainz) TRY(db.execute("UPDATE lookup_retry SET next_try = 0 WHERE what = 'musicbrainz-off'"));
  TRY(db.execute(
      "UPDATE tracks SET status = 'embedded' WHERE status IN ('tagged', 'unidentified')"
      " AND id IN (SELECT track_id FROM lookup_retry WHERE next_try <= ?1)",
      base::clock().unix_seconds()));
  return {};
}

base::Result<std::vector<core::store::ToIdentify>> tracks_to_identify(Pipeline& p) {
  auto rows = TRY(p.store.to_identify());
  const auto waiting = TRY(retries_not_due(p.store));
  std::erase_if(rows, [&](const core::store::ToIdentify& r) { return waiting.contains(r.track_id); });
  return rows;
}

base::Result<void> identify_failed(Pipeline& p, std::int64_t track_id) {
  ++p.failed_lookups;
  TRY(schedule_lookup_retry(p.store, track_id, retry_reason::identify));
  TRY(keep_identity(p.store, track_id));
  return {};
}

base::Result<std::optional<RecordingMatch>> identify_track(Pipeline& p, const core::store::ToIdentify& row) {
  using Out = std::optional<RecordingMatch>;
  if (p.failed_lookups >= 5) {
    TRY(keep_identity(p.store, row.track_id));
    return Out();
  }
  if (auto pin = TRY(p.store.field_pin_recording(row.track_id)); pin && p.musicbrainz) {
    auto pinned = services::recording_match_by_id(p.client, *pin, std::nullopt);
    if (pinned && *pinned) {
      p.failed_lookups = 0;
      return std::move(*pinned);
    }
    if (!pinned && !is_http_404(pinned.error())) {
      TRY(identify_failed(p, row.track_id));
      return Out();
    }
  }
  const TrackHints hints = file_tag_hints(row.path);
  const auto folder = album_folder(row.path);
  std::optional<std::string> folder_release_id;
  const bool release_chosen = std::holds_alternative<UseRelease>(TRY(album_choice_for_track(p.store, row.track_id)));
  if (!release_chosen && folder && album_lookups_on()) folder_release_id = folder_release(p.pass.folder_releases, *folder);

  auto found = lookup_recording(p.client, p.keys.acoustid, row.fingerprint, row.duration_s, hints, folder_release_id,
                                p, p.musicbrainz);
  if (!found) {
    TRY(identify_failed(p, row.track_id));
    return Out();
  }
  p.failed_lookups = 0;
  if (*found) {
    if (folder && (*found)->release_id) p.pass.folder_releases[*folder].push_back(*(*found)->release_id);
    return std::move(*found);
  }
  if (!p.keys.acoustid) {
    if (!p.no_key_notice_given) {
      std::cerr << "tolvar: no AcoustID key on this device; unmatched songs wait for one\n";
      p.no_key_notice_given = true;
    }
    TRY(schedule_lookup_retry(p.store, row.track_id, retry_reason::no_acoustid_key));
    TRY(keep_identity(p.store, row.track_id));
  } else if (p.musicbrainz) {
    TRY(clear_lookup_retry(p.store, row.track_id));
    const bool identified = TRY(p.store.track_identity(row.track_id)).has_value();
    TRY(p.store.set_status(row.track_id, identified ? TrackStatus::Tagged : TrackStatus::Unidentified));
  } else {
    TRY(schedule_lookup_retry(p.store, row.track_id, retry_reason::musicbrainz_off));
    TRY(keep_identity(p.store, row.track_id));
  }
  offer_for_handsoff(p, row.track_id);
  return Out();
}

base::Result<std::optional<RecordingMatch>> lookup_recording(const services::HttpClient& client,
                                                             const std::optional<std::string>& acoustid_key,
                                                             std::string_view fingerprint, double duration,
                                                             const TrackHints& hints,
                                                             const std::optional<std::string>& folder_release_id,
                                                             Pipeline& p, bool musicbrainz_on) {
  using Out = std::optional<RecordingMatch>;
  if (acoustid_key) {
    auto matches = TRY(services::acoustid_lookup(client, services::acoustid_base_url(), *acoustid_key, duration,
                                                 fingerprint));
    std::erase_if(matches, [](const services::AcoustIdMatch& m) { return m.score < 0.8f; });
    float best = 0;
    for (const auto& m : matches) best = std::max(best, m.score);
    const float near = best - 0.05f;
    auto is_hinted = [&](const services::AcoustIdMatch& m) {
      return hints.recording_id && base::ascii_iequal(m.recording_id, *hints.recording_id);
    };
    auto points = [&](const services::AcoustIdMatch& m) {
      return album_points(hints, m) + (loosely_same(m.title, hints.title) ? 1 : 0) +
             (loosely_same(m.artist, hints.artist) ? 1 : 0) + (m.on_album ? 1 : 0);
    };
    std::stable_sort(matches.begin(), matches.end(), [&](const auto& a, const auto& b) {
      if ((a.score >= near) != (b.score >= near)) return a.score >= near;
      if (is_hinted(a) != is_hinted(b)) return is_hinted(a);
      const bool ta = loosely_same(a.title, hints.title);
      const bool tb = loosely_same(b.title, hints.title);
      if (ta != tb) return ta;
      const int pa = points(a);
      const int pb = points(b);
      if (pa != pb) return pa > pb;
      return a.score > b.score;
    });
    for (std::size_t i = 0; i < matches.size() && i < 3; ++i) {
      const auto& m = matches[i];
      if (m.duration && std::fabs(*m.duration - duration) > kLengthSlack) continue;
      Out found;
      if (folder_release_id) found = recording_in_release(p, *folder_release_id, m.recording_id);
      if (!found) {
        if (!musicbrainz_on) continue;
        found = TRY(services::recording_match_by_id(
            client, m.recording_id, hints.album ? std::optional<std::string_view>(*hints.album) : std::nullopt));
        if (!found) continue;
      }
      if (found->length && std::fabs(*found->length - duration) > kLengthSlack) continue;
      return found;
    }
  }
  if (!musicbrainz_on || !hints.title) return Out();
  TrackHints with_duration = hints;
  with_duration.duration = duration;
  auto results = TRY(recording_search(client, with_duration));
  for (auto& m : results) {
    if (m.score >= 90 && m.length && std::fabs(*m.length - duration) <= kLengthSlack) return Out(std::move(m));
  }
  return Out();
}

std::optional<RecordingMatch> recording_in_release(Pipeline& p, std::string_view release_id,
                                                   std::string_view recording_id) {
  auto release = services::release_cached_shared(p.client, release_id);
  if (!release) return std::nullopt;
  const json& answer = **release;
  bool holds = false;
  if (const json* media = base::json_member(answer, "media"); media != nullptr && media->is_array()) {
    for (const json& medium : *media) {
      const json* tracks = base::json_member(medium, "tracks");
      if (tracks == nullptr || !tracks->is_array()) continue;
      for (const json& track : *tracks) {
        const json* rec = base::json_member(track, "recording");
        const json* id = rec != nullptr ? base::json_member(*rec, "id") : nullptr;
        if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == recording_id) holds = true;
      }
    }
  }
  if (!holds) return std::nullopt;
  const json* title = base::json_member(answer, "title");
  if (title == nullptr || !title->is_string() || has_non_latin(title->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  const json* recording =
      release_recordings_cached(p.pass.release_recordings, p.client, release_id, recording_id);
  if (recording == nullptr) return std::nullopt;
  const json* rec_title = base::json_member(*recording, "title");
  if (rec_title == nullptr || !rec_title->is_string() || has_non_latin(rec_title->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  return services::match_on_release_answer(*recording, answer);
}

base::Result<std::vector<RecordingMatch>> recording_search(const services::HttpClient& client,
                                                           const TrackHints& hints) {
  if (!hints.title) return base::fail("search needs a title hint");
  std::string query = fmt::format("recording:\"{}\"", lucene_escape(*hints.title));
  if (hints.artist) query += fmt::format(" AND artist:\"{}\"", lucene_escape(*hints.artist));
  if (hints.album) query += fmt::format(" AND release:\"{}\"", lucene_escape(*hints.album));
  const json answer = TRY(services::musicbrainz_get(
      client, fmt::format("recording?query={}&limit=10&fmt=json", services::percent_encode(query))));
  std::vector<RecordingMatch> out;
  const std::optional<std::string_view> album = hints.album ? std::optional<std::string_view>(*hints.album) : std::nullopt;
  if (const json* recordings = base::json_member(answer, "recordings"); recordings != nullptr && recordings->is_array()) {
    static const json no_releases = json::array();
    for (const json& rec : *recordings) {
      const json* releases = base::json_member(rec, "releases");
      const json* entry = services::pick_release(releases != nullptr ? *releases : no_releases, album);
      out.push_back(services::build_recording_match(rec, entry));
    }
  }
  if (hints.duration) {
    const double d = *hints.duration;
    auto gap = [&](const RecordingMatch& m) {
      return m.length ? std::fabs(*m.length - d) : std::numeric_limits<double>::infinity();
    };
    std::stable_sort(out.begin(), out.end(), [&](const RecordingMatch& a, const RecordingMatch& b) {
      if (a.score != b.score) return a.score > b.score;
      return gap(a) < gap(b);
    });
  }
  return out;
}

std::string lucene_escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "+-&|!(){}[]^\"~*?:\\/";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool loosely_same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  const std::string x = organize::alnum_only(base::to_lower_full(*a));
  const std::string y = organize::alnum_only(base::to_lower_full(*b));
  if (x.empty() || y.empty()) return false;
  return x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

TrackHints file_tag_hints(const std::filesystem::path& path) {
  const tags::FileTags file = tags::read_file_tags(path, true, false);
  TrackHints hints;
  if (file.has_length) hints.duration = file.length;
  hints.artist = file.artist;
  hints.title = file.title ? file.title : core::store::title_from_filename(path);
  hints.album = file.album;
  for (const auto& [key, value] : file.pairs) {
    if (key != "musicbrainz_trackid") continue;
    std::string id = base::ascii_lower(base::trim_white_space(value));
    if (base::char_count(id) == 36) hints.recording_id = std::move(id);
    break;
  }
  return hints;
}

base::Result<std::vector<RecordingCandidate>> recording_candidates(Pipeline& p, std::int64_t track_id,
                                                                   std::size_t limit) {
  std::string path;
  std::optional<std::string> fingerprint;
  std::optional<double> duration;
  {
    auto st = TRY(p.store.db().prepare_cached("SELECT path, fingerprint, duration_s FROM tracks WHERE id = ?1"));
    TRY(st->bind_all(track_id));
    if (!TRY(st->step())) return base::fail(fmt::format("track {} is not in the library", track_id));
    path = st->text(0);
    if (!st->is_null(1)) fingerprint = st->text(1);
    if (!st->is_null(2)) duration = st->real(2);
  }
  std::vector<RecordingCandidate> out;
  if (fingerprint && duration && p.keys.acoustid) {
    auto matches = services::acoustid_lookup(p.client, services::acoustid_base_url(), *p.keys.acoustid, *duration,
                                             *fingerprint);
    if (matches) {
      for (std::size_t i = 0; i < matches->size() && i < limit; ++i) {
        const auto& m = (*matches)[i];
        auto found = services::recording_match_by_id(p.client, m.recording_id, std::nullopt);
        if (!found || !*found) continue;
        const double score = std::clamp(std::round(static_cast<double>(m.score) * 100.0), 0.0,
                                        static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
        out.push_back({(*found)->recording_id, (*found)->title, static_cast<std::uint32_t>(score),
                       candidate_detail(**found, "fingerprint")});
      }
    }
  }
  TrackHints hints = file_tag_hints(path);
  if (!hints.title) hints.title = core::store::title_from_filename(path);
  if (hints.title && !hints.title->empty()) {
    hints.duration = duration;
    if (auto results = recording_search(p.client, hints)) {
      for (std::size_t i = 0; i < results->size() && i < limit; ++i) {
        const auto& m = (*results)[i];
        const bool listed = std::any_of(out.begin(), out.end(),
                                        [&](const RecordingCandidate& c) { return c.recording_id == m.recording_id; });
        if (listed) continue;
        out.push_back({m.recording_id, m.title, static_cast<std::uint32_t>(std::clamp(m.score, 0, 100)),
                       candidate_detail(m, "MusicBrainz search")});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

base::Result<std::vector<std::pair<PlacementRow, RecordingMatch>>> numbering_hints(
    Pipeline& p, const std::filesystem::path& folder, const std::vector<std::int64_t>& album_ids, const json& release) {
  if (!p.musicbrainz) return std::vector<std::pair<PlacementRow, RecordingMatch>>();
  return place_on_folder_release(p.store, folder, album_ids, release);
}

}  // namespace tolvar::meta::pipeline

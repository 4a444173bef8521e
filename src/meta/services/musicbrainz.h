#pragma once
// The client of the MusicBrainz web service (version 2, JSON). Every request
// is a paced GET through `http_get`; answers a run asks for more than once are
// kept in the client's answer cache. Answers are handed on as parsed JSON and
// read into records by musicbrainz_records.h.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "meta/pipeline/tag_rows.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::services {

// The service asks for at most one request a second; a little more keeps us
// clear of its limit.
inline constexpr std::chrono::nanoseconds kMusicBrainzSpacing = std::chrono::milliseconds(1100);

inline constexpr std::string_view kRecordingIncludes =
    "artist-credits+releases+release-groups+media+aliases+tags+genres+artist-rels+work-rels+work-level-rels+isrcs";
inline constexpr std::string_view kReleaseRecordingIncludes =
    "artist-credits+aliases+tags+genres+artist-rels+work-rels+work-level-rels+isrcs";

// Genres and tags already read for a release group ("mb-rg:{}") or an artist
// ("mb-ar:{}"); owned by one thread for one run.
using TagMemo = std::unordered_map<std::string, std::vector<pipeline::TagRow>>;

// GET of the client's MusicBrainz base, "/ws/2/" and `path` (which carries its
// own query), paced under the service's host.
base::Result<nlohmann::json> musicbrainz_get(const HttpClient& client, std::string_view path);

// The cached answer under `key`, else what `fetch` gives, kept on success.
// Failures are never kept.
base::Result<nlohmann::json> cached_answer(const HttpClient& client, const std::string& key,
                                           const std::function<base::Result<nlohmann::json>()>& fetch);
// The same without a copy: the cache's own shared answer.
base::Result<std::shared_ptr<const nlohmann::json>> cached_answer_shared(
    const HttpClient& client, const std::string& key, const std::function<base::Result<nlohmann::json>()>& fetch);

// A recording with the wide set of includes, marked wide; none when the
// answer has no string "id".
base::Result<std::optional<nlohmann::json>> recording_by_id(const HttpClient& client, std::string_view recording_id);

base::Result<std::shared_ptr<const nlohmann::json>> release_with_recordings_shared(const HttpClient& client,
                                                                                    const std::string& key,
                                                                                    std::string_view release_id);
base::Result<nlohmann::json> release_with_recordings_cached(const HttpClient& client, const std::string& key,
                                                            std::string_view release_id);
// The same under the key "mb-rel:{}".
base::Result<nlohmann::json> release_cached(const HttpClient& client, std::string_view release_id);
base::Result<std::shared_ptr<const nlohmann::json>> release_cached_shared(const HttpClient& client,
                                                                          std::string_view release_id);

// The Lucene query of a release search: the title (and the artist when it has
// more than blanks) quoted, with Lucene's special characters escaped.
std::string release_search_query(std::string_view title, std::optional<std::string_view> artist);
// At most 25 releases; cached under "mb-relsearch:" and the query unencoded.
base::Result<nlohmann::json> search_release(const HttpClient& client, std::string_view title,
                                            std::optional<std::string_view> artist);

base::Result<nlohmann::json> release_group_cached(const HttpClient& client, const std::string& key,
                                                  std::string_view release_group_id);

// Every release of the group, read 100 a page: an object whose only member is
// "releases".
base::Result<nlohmann::json> release_group_releases_cached(const HttpClient& client, const std::string& key,
                                                           std::string_view release_group_id);

// The release's recordings by id, each marked wide, read 100 a page.
base::Result<std::map<std::string, nlohmann::json>> release_recordings_paged(const HttpClient& client,
                                                                             std::string_view release_id);

// The genres and tags of an entity as rows of the given level. Release groups
// come through the answer cache; other kinds are asked directly.
base::Result<std::vector<pipeline::TagRow>> entity_tags(const HttpClient& client, std::string_view kind,
                                                       std::string_view id, std::string_view level);

// Appends the answer's "genres" and then its "tags" with a positive integer
// count, as spelled, with source MusicBrainz.
void genre_tag_rows(const nlohmann::json& answer, std::string_view level, std::vector<pipeline::TagRow>& rows);

// `entity_tags` through the caller's memo; a 404 is remembered as no tags,
// other failures are not remembered.
base::Result<std::vector<pipeline::TagRow>> release_group_tags_cached(TagMemo& memo, const HttpClient& client,
                                                                      const std::string& key,
                                                                      std::string_view release_group_id);
base::Result<std::vector<pipeline::TagRow>> artist_tags_cached(TagMemo& memo, const HttpClient& client,
                                                               const std::string& key, std::string_view artist_id);

// A ready Lucene query over release groups, at most 100; not cached.
base::Result<nlohmann::json> release_group_query(const HttpClient& client, std::string_view query);

}  // namespace tolvar::meta::services

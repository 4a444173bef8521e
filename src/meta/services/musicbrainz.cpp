#include "meta/services/musicbrainz.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "meta/pipeline/text_fold.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;
using pipeline::MetaSource;
using pipeline::TagRow;

// A count that paging may trust: a non-negative integer.
std::optional<std::uint64_t> page_count(const json& answer, const char* member) {
  auto it = answer.find(member);
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto n = it->get<std::int64_t>();
  if (n < 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

const json* array_member(const json& answer, const char* member) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(member);
  if (it == answer.end() || !it->is_array()) return nullptr;
  return &*it;
}

void mark_wide(json& answer) { answer["_tolvar_wide"] = true; }

void read_counted(const json& answer, const char* member, const char* kind, std::string_view level,
                  std::vector<TagRow>& rows) {
  const json* list = array_member(answer, member);
  if (list == nullptr) return;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    auto count = entry.find("count");
    if (name == entry.end() || !name->is_string() || count == entry.end() || !count->is_number_integer()) continue;
    const double n = count->is_number_unsigned() ? static_cast<double>(count->get<std::uint64_t>())
                                                 : static_cast<double>(count->get<std::int64_t>());
    if (n <= 0) continue;
    rows.push_back(TagRow{name->get<std::string>(), kind, std::string(level), static_cast<float>(n),
                          MetaSource::MusicBrainz});
  }
}

base::Result<std::vector<TagRow>> tags_through_memo(TagMemo& memo, const HttpClient& client, const std::string& key,
                                                    std::string_view kind, std::string_view id) {
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  auto rows = entity_tags(client, kind, id, kind);
  if (!rows) {
    if (http_status(rows.error()) != 404) return rows;
    rows = std::vector<TagRow>{};
  }
  memo.insert_or_assign(key, *rows);
  return rows;
}

}  // namespace

base::Result<json> musicbrainz_get(const HttpClient& client, std::string_view path) {
  std::string_view base = client.musicbrainz_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return http_get(client, kMusicBrainzHost, fmt::format("{}/ws/2/{}", base, path), kMusicBrainzSpacing,
                  {{"Accept", "application/json"}});
}

base::Result<json> cached_answer(const HttpClient& client, const std::string& key,
                                 const std::function<base::Result<json>()>& fetch) {
  return *TRY(cached_answer_shared(client, key, fetch));
}

base::Result<std::shared_ptr<const json>> cached_answer_shared(const HttpClient& client, const std::string& key,
                                                               const std::function<base::Result<json>()>& fetch) {
  if (auto hit = client.answers().find(key)) return hit;
  return client.answers().put(key, TRY(fetch()));
}

base::Result<std::optional<json>> recording_by_id(const HttpClient& client, std::string_view recording_id) {
  auto answer = TRY(musicbrainz_get(
      client, fmt::format("recording/{}?inc={}&fmt=json", percent_encode(recording_id), kRecordingIncludes)));
  auto id = answer.is_object() ? answer.find("id") : answer.end();
  if (!answer.is_object() || id == answer.end() || !id->is_string()) return std::optional<json>();
  mark_wide(answer);
  return std::optional<json>(std::move(answer));
}

base::Result<std::shared_ptr<const json>> release_with_recordings_shared(const HttpClient& client,
                                                                         const std::string& key,
                                                                         std::string_view release_id) {
  return cached_answer_shared(client, key, [&] {
    return musicbrainz_get(client, fmt::format("release/{}?inc=recordings+labels+release-groups+artist-credits&fmt=json",
                                               percent_encode(release_id)));
  });
}

base::Result<json> release_with_recordings_cached(const HttpClient& client, const std::string& key,
                                                  std::string_view release_id) {
  return *TRY(release_with_recordings_shared(client, key, release_id));
}

base::Result<json> release_cached(const HttpClient& client, std::string_view release_id) {
  return release_with_recordings_cached(client, fmt::format("mb-rel:{}", release_id), release_id);
}

base::Result<std::shared_ptr<const json>> release_cached_shared(const HttpClient& client,
                                                                std::string_view release_id) {
  return release_with_recordings_shared(client, fmt::format("mb-rel:{}", release_id), release_id);
}

std::string release_search_query(std::string_view title, std::optional<std::string_view> artist) {
  auto escape = [](std::string_view text) {
    static constexpr std::string_view kSpecial = "+-&|!(){}[]^\"~*?:\\/";
    std::string out;
    for (const char c : text) {
      if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
    }
    return out;
  };
  std::string query = fmt::format("release:\"{}\"", escape(title));
  if (artist) {
    if (!pipeline::trim_white_space(*artist).empty()) query += fmt::format(" AND artist:\"{}\"", escape(*artist));
  }
  return query;
}

base::Result<json> search_release(const HttpClient& client, std::string_view title,
                                  std::optional<std::string_view> artist) {
  const std::string query = release_search_query(title, artist);
  return cached_answer(client, "mb-relsearch:" + query, [&] {
    return musicbrainz_get(client, fmt::format("release?query={}&limit=25&fmt=json", percent_encode(query)));
  });
}

base::Result<json> release_group_cached(const HttpClient& client, const std::string& key,
                                        std::string_view release_group_id) {
  return cached_answer(client, key, [&] {
    return musicbrainz_get(client, fmt::format("release-group/{}?inc=genres+tags+aliases&fmt=json",
                                               percent_encode(release_group_id)));
  });
}

base::Result<json> release_group_releases_cached(const HttpClient& client, const std::string& key,
                                                 std::string_view release_group_id) {
  return cached_answer(client, key, [&]() -> base::Result<json> {
    json releases = json::array();
    const std::string id = percent_encode(release_group_id);
    for (;;) {
      const auto page = TRY(musicbrainz_get(
          client, fmt::format("release?release-group={}&inc=media+artist-credits+release-groups+labels&limit=100"
                              "&offset={}&fmt=json",
                              id, releases.size())));
      const std::size_t before = releases.size();
      if (const json* list = array_member(page, "releases")) {
        for (const auto& r : *list) releases.push_back(r);
      }
      const auto count = page.is_object() ? page_count(page, "release-count") : std::nullopt;
      if (releases.size() == before || !count || releases.size() >= *count) break;
    }
    return json{{"releases", std::move(releases)}};
  });
}

base::Result<std::map<std::string, json>> release_recordings_paged(const HttpClient& client,
                                                                   std::string_view release_id) {
  std::map<std::string, json> recordings;
  const std::string id = percent_encode(release_id);
  for (;;) {
    const auto page = TRY(musicbrainz_get(
        client, fmt::format("recording?release={}&inc={}&limit=100&offset={}&fmt=json", id,
                            kReleaseRecordingIncludes, recordings.size())));
    const std::size_t before = recordings.size();
    if (const json* list = array_member(page, "recordings")) {
      for (const auto& r : *list) {
        if (!r.is_object()) continue;
        auto rid = r.find("id");
        if (rid == r.end() || !rid->is_string()) continue;
        json wide = r;
        mark_wide(wide);
        recordings.insert_or_assign(rid->get<std::string>(), std::move(wide));
      }
    }
    const auto count = page.is_object() ? page_count(page, "recording-count") : std::nullopt;
    if (recordings.size() == before || !count || recordings.size() >= *count) break;
  }
  return recordings;
}

base::Result<std::vector<TagRow>> entity_tags(const HttpClient& client, std::string_view kind, std::string_view id,
                                             std::string_view level) {
  json answer;
  if (kind == "release-group") {
    answer = TRY(release_group_cached(client, fmt::format("mb-rg:{}", id), id));
  } else {
    answer = TRY(musicbrainz_get(client, fmt::format("{}/{}?inc=genres+tags&fmt=json", kind, percent_encode(id))));
  }
  std::vector<TagRow> rows;
  genre_tag_rows(answer, level, rows);
  return rows;
}

void genre_tag_rows(const json& answer, std::string_view level, std::vector<TagRow>& rows) {
  read_counted(answer, "genres", "genre", level, rows);
  read_counted(answer, "tags", "tag", level, rows);
}

base::Result<std::vector<TagRow>> release_group_tags_cached(TagMemo& memo, const HttpClient& client,
                                                            const std::string& key,
                                                            std::string_view release_group_id) {
  return tags_through_memo(memo, client, key, "release-group", release_group_id);
}

base::Result<std::vector<TagRow>> artist_tags_cached(TagMemo& memo, const HttpClient& client, const std::string& key,
                                                     std::string_view artist_id) {
  return tags_through_memo(memo, client, key, "artist", artist_id);
}

base::Result<json> release_group_query(const HttpClient& client, std::string_view query) {
  return musicbrainz_get(client, fmt::format("release-group?query={}&limit=100&fmt=json", percent_encode(query)));
}

}  // namespace tolvar::meta::services

#include "meta/services/musicbrainz.h"

#include <atomic>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meta/testing/fake_server.h"

namespace tolvar::meta::services {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using pipeline::MetaSource;
using pipeline::TagRow;
using testing::FakeServer;

// Answers shaped after the web service's documented JSON.
const char* kRecording = R"({
  "id": "b9ad642e-b012-41c7-b72a-42cf4911f9ff",
  "title": "Blue Road",
  "length": 215000,
  "video": false,
  "artist-credit": [{"name": "Ann Example", "joinphrase": "",
                     "artist": {"id": "a1111111-0000-0000-0000-000000000001", "name": "Ann Example",
                                "sort-name": "Example, Ann"}}],
  "releases": [{"id": "r1", "title": "Blue Road", "status": "Official"}]
})";

std::string release_page(int first, int count, int total) {
  json releases = json::array();
  for (int i = first; i < first + count; ++i) releases.push_back({{"id", "rel-" + std::to_string(i)}});
  json page = {{"releases", releases}, {"release-offset", first}};
  if (total >= 0) page["release-count"] = total;
  return page.dump();
}

class MusicBrainzTest : public testing::PacedFetchTest {
 protected:
  void serve(FakeServer::Handler handler) {
    server_ = std::make_unique<FakeServer>(std::move(handler));
    client_.musicbrainz_base = server_->base_url() + "/";
  }
  FakeServer& server() { return *server_; }

  HttpClient client_ = shared_http_agent();
  std::unique_ptr<FakeServer> server_;
};

TEST_F(MusicBrainzTest, ARecordingComesWideWithTheFullIncludeSet) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/ws/2/recording/b9ad642e-b012-41c7-b72a-42cf4911f9ff") {
      testing::answer_json(res, kRecording);
    } else {
      testing::answer_json(res, R"({"error": "Not Found", "help": "For usage, please see: ..."})", 200);
    }
  });
  auto answer = recording_by_id(client_, "b9ad642e-b012-41c7-b72a-42cf4911f9ff");
  ASSERT_TRUE(answer) << answer.error().text();
  ASSERT_TRUE(*answer);
  EXPECT_EQ((**answer)["_tolvar_wide"], true);
  EXPECT_EQ((**answer)["title"], "Blue Road");

  // An answer without a string id is "not found", not a failure.
  auto missing = recording_by_id(client_, "not/a uuid");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  const auto seen = server().seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/ws/2/recording/b9ad642e-b012-41c7-b72a-42cf4911f9ff?inc=" +
                                std::string(kRecordingIncludes) + "&fmt=json");
  EXPECT_EQ(seen[0].accept, "application/json");
  // Ids may come from file tags; they can't add path segments or query members.
  EXPECT_EQ(seen[1].target.substr(0, seen[1].target.find('?')), "/ws/2/recording/not%2Fa%20uuid");
  // Requests are paced under the service's own host whatever the base.
  EXPECT_TRUE(host_pacing(kMusicBrainzHost));
}

TEST_F(MusicBrainzTest, CachedAnswersAreAskedOnceAndFailuresNotKept) {
  std::atomic<int> calls = 0;
  serve([&](const httplib::Request&, httplib::Response& res) {
    if (calls++ == 0) {
      testing::answer_json(res, R"({"error": "boom"})", 500);
    } else {
      testing::answer_json(res, R"({"id": "rel-1", "title": "Blue Road", "media": []})");
    }
  });
  auto failed = release_cached(client_, "rel-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(http_status(failed.error()), 500);

  auto first = release_cached(client_, "rel-1");
  auto second = release_cached(client_, "rel-1");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(server().hits(), 2u);
  EXPECT_EQ(server().targets()[1], "/ws/2/release/rel-1?inc=recordings+labels+release-groups+artist-credits&fmt=json");
  // The caller's copy is its own.
  (*first)["title"] = "changed";
  EXPECT_EQ((*client_.answers().find("mb-rel:rel-1"))["title"], "Blue Road");
}

TEST_F(MusicBrainzTest, ReleaseSearchEscapesLuceneAndKeepsTheQueryAsItsKey) {
  serve([](const auto&, auto& res) { testing::answer_json(res, R"({"count": 0, "offset": 0, "releases": []})"); });
  EXPECT_EQ(release_search_query("AC/DC: Live", std::nullopt), R"(release:"AC\/DC\: Live")");
  EXPECT_EQ(release_search_query("Blue (Road)", std::string_view("  \t")), R"q(release:"Blue \(Road\)")q");
  EXPECT_EQ(release_search_query("+-&|!(){}[]^\"~*?:\\/", std::string_view(" Ann ")),
            R"q(release:"\+\-\&\|\!\(\)\{\}\[\]\^\"\~\*\?\:\\\/" AND artist:" Ann ")q");

  ASSERT_TRUE(search_release(client_, "AC/DC: Live", std::string_view("Ann")));
  ASSERT_TRUE(search_release(client_, "AC/DC: Live", std::string_view("Ann")));
  EXPECT_EQ(server().targets(),
            std::vector<std::string>{"/ws/2/release?query=release%3A%22AC%5C%2FDC%5C%3A%20Live%22%20AND%20artist%3A%22Ann%22"
                                     "&limit=25&fmt=json"});
  EXPECT_TRUE(client_.answers().find(R"(mb-relsearch:release:"AC\/DC\: Live" AND artist:"Ann")"));
}

TEST_F(MusicBrainzTest, ReleasesOfAGroupArePagedByTheirCount) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pages;  // (count on the page, release-count or -1)
    std::size_t releases;
    std::vector<std::string> offsets;
  };
  const std::vector<Case> cases = {
      {"230 in three pages", {{100, 230}, {100, 230}, {30, 230}}, 230, {"0", "100", "200"}},
      {"an empty page ends it", {{100, 300}, {0, 300}}, 100, {"0", "100"}},
      {"no count means one page", {{100, -1}}, 100, {"0"}},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> page = 0;
    int first = 0;
    serve([&](const auto&, auto& res) {
      const auto [count, total] = c.pages.at(page++);
      testing::answer_json(res, release_page(first, count, total));
      first += count;
    });
    const std::string key = std::string("mb-rgrels:") + c.name;
    auto answer = release_group_releases_cached(client_, key, "rg-1");
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_EQ((*answer)["releases"].size(), c.releases) << c.name;
    std::vector<std::string> offsets;
    for (const auto& t : server().targets()) {
      EXPECT_EQ(t.rfind("/ws/2/release?release-group=rg-1&inc=media+artist-credits+release-groups+labels&limit=100&offset=", 0), 0u);
      offsets.push_back(t.substr(t.find("offset=") + 7, t.find("&fmt") - t.find("offset=") - 7));
    }
    EXPECT_EQ(offsets, c.offsets) << c.name;
    EXPECT_TRUE(release_group_releases_cached(client_, key, "rg-1"));
    EXPECT_EQ(server().hits(), c.offsets.size()) << "a second ask comes from the cache";
  }
}

TEST_F(MusicBrainzTest, AFailedPageFailsTheWholeGroupAndNothingIsKept) {
  std::atomic<int> page = 0;
  serve([&](const auto&, auto& res) {
    if (page++ == 0) {
      testing::answer_json(res, release_page(0, 100, 150));
    } else {
      testing::answer_json(res, "{truncated");
    }
  });
  ASSERT_FALSE(release_group_releases_cached(client_, "mb-rgrels:rg", "rg"));
  EXPECT_FALSE(client_.answers().find("mb-rgrels:rg"));
}

TEST_F(MusicBrainzTest, RecordingsOfAReleaseStopWhenAPageAddsNothingNew) {
  std::atomic<int> page = 0;
  serve([&](const auto&, auto& res) {
    json recordings = json::array();
    if (page++ == 0) {
      for (int i = 0; i < 100; ++i) recordings.push_back({{"id", "rec-" + std::to_string(i)}, {"title", "t"}});
      recordings.push_back({{"title", "no id"}});
    } else {
      recordings.push_back({{"id", "rec-5"}, {"title", "again"}});
    }
    testing::answer_json(res, json{{"recordings", recordings}, {"recording-count", 250}}.dump());
  });
  auto recordings = release_recordings_paged(client_, "rel-9");
  ASSERT_TRUE(recordings);
  EXPECT_EQ(recordings->size(), 100u);
  EXPECT_EQ(recordings->at("rec-5")["title"], "again");
  EXPECT_EQ(recordings->at("rec-0")["_tolvar_wide"], true);
  EXPECT_EQ(server().targets(),
            (std::vector<std::string>{
                "/ws/2/recording?release=rel-9&inc=" + std::string(kReleaseRecordingIncludes) + "&limit=100&offset=0&fmt=json",
                "/ws/2/recording?release=rel-9&inc=" + std::string(kReleaseRecordingIncludes) + "&limit=100&offset=100&fmt=json"}));
}

TEST_F(MusicBrainzTest, GenresAndTagsNeedAPositiveWholeCount) {
  const json answer = json::parse(R"({
    "genres": [{"name": "jazz", "count": 3}, {"name": " Soul ", "count": 1}, {"name": "funk", "count": 1.5},
               {"name": "pop", "count": 0}, {"name": "rock", "count": -2}, {"name": "disco"}, {"count": 4}],
    "tags": [{"name": "jazz", "count": 2}, "not an object"]
  })");
  std::vector<TagRow> rows = {{"kept", "tag", "recording", 1.0f, MetaSource::LastFm}};
  genre_tag_rows(answer, "artist", rows);
  EXPECT_EQ(rows, (std::vector<TagRow>{
                      {"kept", "tag", "recording", 1.0f, MetaSource::LastFm},
                      {"jazz", "genre", "artist", 3.0f, MetaSource::MusicBrainz},
                      {" Soul ", "genre", "artist", 1.0f, MetaSource::MusicBrainz},
                      {"jazz", "tag", "artist", 2.0f, MetaSource::MusicBrainz},
                  }));
  std::vector<TagRow> none;
  genre_tag_rows(json::parse(R"({"genres": {"name": "x"}, "tags": null})"), "artist", none);
  EXPECT_TRUE(none.empty());
}

TEST_F(MusicBrainzTest, TheTagMemoRemembersNotFoundButNotOtherFailures) {
  serve([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/ws/2/artist/gone") {
      testing::answer_json(res, R"({"error": "Not Found"})", 404);
    } else if (req.path == "/ws/2/artist/busy") {
      testing::answer_json(res, R"({"error": "slow down"})", 503);
    } else if (req.path == "/ws/2/release-group/rg-7") {
      testing::answer_json(res, R"({"id": "rg-7", "genres": [{"name": "folk", "count": 2}], "tags": []})");
    } else {
      testing::answer_json(res, R"({"genres": [{"name": "blues", "count": 5}]})");
    }
  });
  TagMemo memo;
  auto gone = artist_tags_cached(memo, client_, "mb-ar:gone", "gone");
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
  EXPECT_TRUE(artist_tags_cached(memo, client_, "mb-ar:gone", "gone"));
  EXPECT_EQ(server().hits(), 1u);

  auto busy = artist_tags_cached(memo, client_, "mb-ar:busy", "busy");
  ASSERT_FALSE(busy);
  EXPECT_EQ(http_status(busy.error()), 503);
  EXPECT_FALSE(memo.contains("mb-ar:busy"));
  EXPECT_EQ(server().hits(), 5u);  // the fetch's own four attempts

  auto artist = artist_tags_cached(memo, client_, "mb-ar:a1", "a1");
  ASSERT_TRUE(artist);
  EXPECT_EQ(*artist, (std::vector<TagRow>{{"blues", "genre", "artist", 5.0f, MetaSource::MusicBrainz}}));
  EXPECT_EQ(server().targets().back(), "/ws/2/artist/a1?inc=genres+tags&fmt=json");

  auto group = release_group_tags_cached(memo, client_, "mb-rg:rg-7", "rg-7");
  ASSERT_TRUE(group);
  EXPECT_EQ(*group, (std::vector<TagRow>{{"folk", "genre", "release-group", 2.0f, MetaSource::MusicBrainz}}));
  EXPECT_EQ(server().targets().back(), "/ws/2/release-group/rg-7?inc=genres+tags+aliases&fmt=json");
  // The release group's answer went through the client's cache as well.
  EXPECT_TRUE(client_.answers().find("mb-rg:rg-7"));
}

TEST_F(MusicBrainzTest, AReleaseGroupQueryIsEncodedAndNotCached) {
  serve([](const auto&, auto& res) { testing::answer_json(res, R"({"release-groups": []})"); });
  const std::string query = "artist:Ann AND (primarytype:album OR primarytype:ep)";
  ASSERT_TRUE(release_group_query(client_, query));
  ASSERT_TRUE(release_group_query(client_, query));
  EXPECT_EQ(server().hits(), 2u);
  EXPECT_EQ(server().targets()[0],
            "/ws/2/release-group?query=artist%3AAnn%20AND%20%28primarytype%3Aalbum%20OR%20primarytype%3Aep%29"
            "&limit=100&fmt=json");
}

TEST_F(MusicBrainzTest, RateLimitsAreWaitedOutAndMalformedAnswersFail) {
  std::atomic<int> calls = 0;
  serve([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/ws/2/release-group/bad") {
      testing::answer_json(res, R"({"id": "bad", "title": )");
    } else if (calls++ < 2) {
      testing::answer_json(res, R"({"error": "Your requests are exceeding the allowable rate limit."})", 503);
    } else {
      testing::answer_json(res, R"({"id": "rg-1", "title": "Blue Road"})");
    }
  });
  auto answer = release_group_cached(client_, "mb-rg:rg-1", "rg-1");
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ((*answer)["title"], "Blue Road");
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{2s, 4s}));

  auto bad = release_group_cached(client_, "mb-rg:bad", "bad");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(http_status(bad.error()));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tolvar::meta::services

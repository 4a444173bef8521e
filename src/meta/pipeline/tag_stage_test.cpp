#include "meta/pipeline/tag_stage.h"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/lookup_retry.h"
#include "meta/pipeline/pipeline.h"
#include "meta/services/http_client.h"
#include "meta/tags/file_tags.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using services::RecordingMatch;

TEST(SplitRequestedItems, ByIdKeepingOrder) {
  const std::vector<core::store::ToIdentify> tracks{{10, "/a", "", 0}, {11, "/b", "", 0}, {12, "/c", "", 0}};
  auto items = [] {
    std::vector<TagItem> out;
    for (std::size_t i : {2u, 0u, 1u}) {
      RecordingMatch m;
      m.recording_id = std::to_string(i);
      out.emplace_back(i, std::move(m));
    }
    return out;
  };
  auto indexes = [](const std::vector<TagItem>& list) {
    std::vector<std::size_t> out;
    for (const auto& [i, m] : list) out.push_back(i);
    return out;
  };
  struct Case {
    std::optional<std::unordered_set<std::int64_t>> requested;
    std::vector<std::size_t> asked, others;
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, {}, {2, 0, 1}},
           {std::unordered_set<std::int64_t>{}, {}, {2, 0, 1}},
           {std::unordered_set<std::int64_t>{10, 12}, {2, 0}, {1}},
           {std::unordered_set<std::int64_t>{99}, {}, {2, 0, 1}},
       }) {
    auto [asked, others] = split_requested_items(items(), c.requested, tracks);
    EXPECT_EQ(indexes(asked), c.asked);
    EXPECT_EQ(indexes(others), c.others);
  }
}

TEST(TagStageRows, TitleRowSummaryAndStoreForms) {
  EXPECT_EQ(title_tag_row("  "), std::nullopt);
  EXPECT_EQ(title_tag_row(" Song "), (TagRow{"Song", "title", "recording", 10.0f, MetaSource::MusicBrainz}));
  CatalogueIdentity id;
  id.title = "Song";
  id.artist = " ";
  id.album = "LP";
  id.track_no = 3;
  const auto fields = recording_summary(id);
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.level + "|" + f.name + "|" + f.value);
  EXPECT_EQ(names, (std::vector<std::string>{"recording|title|Song", "release|album|LP", "release|tracknumber|3"}));
  const auto stored = field_rows_to_store(fields);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2], (core::store::TrackField{"MusicBrainz", "release", "tracknumber", "3"}));
  const auto tags = tag_rows_to_store({{"rock", "tag", "artist", 50.0f, MetaSource::LastFm},
                                       {"Rock", "genre", "release-group", 1.0f, MetaSource::Discogs}});
  EXPECT_EQ(tags, (std::vector<core::store::TextTag>{{"Last.fm", "tag", "artist", "rock", 50.0f},
                                                     {"Discogs", "genre", "release-group", "Rock", 1.0f}}));
}

class TagTrackTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    server_ = std::make_unique<testing::FakeServer>([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/2.0/") {
        auto it = lastfm_.find(req.get_param_value("track"));
        return testing::answer_json(res, it != lastfm_.end() ? it->second : R"({"error": 6, "message": "Track not found"})");
      }
      if (req.path == "/database/search") {
        auto it = discogs_.find(req.get_param_value("track"));
        return testing::answer_json(res, it != discogs_.end() ? it->second : R"({"results": []})");
      }
      if (req.path.starts_with("/ws/2/release-group/")) {
        auto it = groups_.find(req.path.substr(20));
        if (it != groups_.end()) return testing::answer_json(res, it->second);
      }
      testing::answer_json(res, "{}", 404);
    });
    client_.lastfm_base = server_->base_url();
    client_.discogs_base = server_->base_url();
    client_.musicbrainz_base = server_->base_url();
  }

  services::HttpClient client_ = services::shared_http_agent();
  std::unique_ptr<testing::FakeServer> server_;
  std::map<std::string, std::string> lastfm_{
      {"東京", R"({"track": {"name": "Tokyo", "album": {"title": "Night LP"}}})"},
      {"夜", R"({"track": {"name": "夜", "album": {"title": "Yoru"}}})"},
      {"朝", R"({"track": {"name": "Asa", "album": {"title": "朝のアルバム"}}})"},
      {"Lone", R"({"track": {"name": "Lone", "album": {"title": "Found On Last.fm"}}})"},
  };
  std::map<std::string, std::string> discogs_{
      {"Single", R"({"results": [{"title": "Ann - Found On Discogs"}]})"},
  };
  std::map<std::string, std::string> groups_{
      {"g-alias", R"({"aliases": [{"name": "Night", "locale": "en_GB", "primary": false},
                                 {"name": "Night Songs", "locale": "en", "primary": true}]})"},
  };
};

TEST_F(TagTrackTest, ScriptAndAlbumCases) {
  struct Case {
    const char* what;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::string> group;
    bool lastfm;
    bool discogs;
    std::string want_title;
    std::optional<std::string> want_album;
  };
  const std::vector<Case> cases{
      {"non-Latin title, Latin album: Last.fm's title only", "東京", "Night", std::nullopt, true, false, "Tokyo",
       "Night"},
      {"non-Latin album without alias: Last.fm's Latin album", "夜", "夜の歌", "g-none", true, false, "夜", "Yoru"},
      {"non-Latin album, Last.fm's album non-Latin too: stays", "朝", "朝", std::nullopt, true, false, "Asa", "朝"},
      {"release-group alias wins, Last.fm not asked", "Lone", "夜の歌", "g-alias", true, false, "Lone",
       "Night Songs"},
      {"no album: Last.fm's", "Lone", std::nullopt, std::nullopt, true, true, "Lone", "Found On Last.fm"},
      {"no album, no Last.fm key: Discogs", "Single", std::nullopt, std::nullopt, false, true, "Single",
       "Found On Discogs"},
      {"no album anywhere", "Nothing", std::nullopt, std::nullopt, true, true, "Nothing", std::nullopt},
      {"non-Latin title without a key stays", "東京", "Night", std::nullopt, false, true, "東京", "Night"},
  };
  for (const auto& c : cases) {
    RecordingMatch m;
    m.recording_id = "rec";
    m.artist = "Ann";
    m.title = c.title;
    m.album = c.album;
    m.release_group_id = c.group;
    m.track_no = 4;
    TagRunCaches caches;
    TagKeys keys;
    if (c.lastfm) keys.lastfm = "k";
    if (c.discogs) keys.discogs = "Discogs token=t";
    const auto got = tag_track(client_, keys, m, caches, std::nullopt);
    EXPECT_EQ(got.title, c.want_title) << c.what;
    EXPECT_EQ(got.album, c.want_album) << c.what;
    EXPECT_EQ(got.no_album, !c.want_album.has_value()) << c.what;
    EXPECT_EQ(got.track_no, 4) << c.what;
    EXPECT_EQ(got.recording_id, "rec") << c.what;
  }
}

TEST_F(TagTrackTest, PrefetchedInfoAndOverridesAskNothing) {
  RecordingMatch m;
  m.artist = "Ann";
  m.title = "東京";
  m.title_override = services::LabelledText{"Tokyo (en)", "mb-en-release"};
  m.album = "夜";
  m.album_override = services::LabelledText{"東京", "mb-latn-release"};
  TagRunCaches caches;
  services::LastfmTrackInfo info;
  info.album = "Prefetched";
  const auto got = tag_track(client_, {std::string("k"), std::nullopt}, m, caches, info);
  EXPECT_EQ(got.title, "Tokyo (en)");
  EXPECT_EQ(got.album, "Prefetched");
  EXPECT_EQ(server_->hits(), 0u);
}

TEST_F(TagTrackTest, LatinNamesOfArtistAndAlbumCredits) {
  RecordingMatch m;
  m.artist = "山田";
  m.artist_id = "a1";
  m.title = "Song";
  m.album = "LP";
  m.album_artist = "山田 & 鈴木";
  m.album_credits = {{"山田", " & ", "a1"}, {"鈴木", "", "a2"}};
  // The answer's own artists fill the memo; no artist is fetched.
  m.answer = json::parse(R"({"artist-credit": [{"artist": {"id": "a2", "name": "鈴木", "sort-name": "Suzuki, Jiro", "aliases": []}}],
                             "releases": [{"artist-credit": [{"artist": {"id": "a1", "name": "山田", "sort-name": "山田",
                                                                        "aliases": []}}]}]})");
  TagRunCaches caches;
  const auto got = tag_track(client_, {}, m, caches, std::nullopt);
  EXPECT_EQ(got.artist, "山田");
  EXPECT_EQ(got.album_artist, "山田 & Jiro Suzuki");
  EXPECT_EQ(server_->hits(), 0u);
  EXPECT_EQ(latin_credit_text(client_, {{"山田", "", "a1"}}, caches), std::nullopt);
}

class MarkTaggedTest : public testing::PacedFetchTest {
 protected:
  void SetUp() override {
    PacedFetchTest::SetUp();
    auto s = core::store::Store::open(dir_.path() / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    pipeline_.emplace(*store_, dir_.path() / "models", ServiceKeys{});
  }
  void TearDown() override {
    pipeline_.reset();
    PacedFetchTest::TearDown();
  }
  core::store::ToIdentify add(const fs::path& path) {
    EXPECT_TRUE(store_->db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'identified')",
                                     path.string()));
    return {store_->db().last_insert_rowid(), path.string(), "", 0};
  }
  std::string row(std::int64_t id) {
    return store_->db()
        .query_one<std::string>(
            "SELECT status || '|' || title || '|' || artist || '|' || coalesce(album, '-') || '|' ||"
            " coalesce(track_no, '-') || '|' || mb_recording_id || '|' || coalesce(mb_release_id, '-')"
            " FROM tracks WHERE id = ?1",
            id)
        .value_or("?");
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::optional<Pipeline> pipeline_;
};

TEST_F(MarkTaggedTest, FileTagsAndMatchIdsThenTaggedWithTheRetryCleared) {
  const fs::path path = dir_.path() / "05 Song.flac";
  ASSERT_TRUE(testing::run(fmt::format("sox -n -r 8000 -c 1 '{}' trim 0 0.2", path.string())));
  ASSERT_TRUE(testing::run(fmt::format(
      "metaflac --set-tag=TITLE=Fresh --set-tag=ARTIST=Ann --set-tag=TRACKNUMBER=7/9 --set-tag=GENRE=Folk --set-tag=TOLVAR_TAGS=x '{}'",
      path.string())));
  const auto track = add(path);
  // The stored tags win over the file's.
  ASSERT_TRUE(store_->put_mutant_tag(track.track_id, "title", "Stored"));
  ASSERT_TRUE(schedule_lookup_retry(*store_, track.track_id, "tags"));
  RecordingMatch m;
  m.recording_id = "rec-1";
  m.release_id = "rel-1";
  m.title = "Catalogue Title";
  ASSERT_TRUE(mark_tagged(*pipeline_, track, m));
  EXPECT_EQ(row(track.track_id), "tagged|Stored|Ann|-|7|rec-1|rel-1");
  EXPECT_EQ(store_->db().query_one<std::int64_t>("SELECT count(*) FROM lookup_retry").value_or(-1), 0);
  EXPECT_EQ(store_->db()
                .query_one<std::string>("SELECT kind || ':' || name FROM text_tag WHERE track_id = ?1 AND source = 'File'",
                                        track.track_id)
                .value_or("?"),
            "genre:Folk");
  // Every item of the file except "tolvar_tags".
  auto fields = store_->track_fields(track.track_id);
  ASSERT_TRUE(fields);
  std::vector<std::string> keys;
  for (const auto& f : *fields) {
    if (f.source == "File") keys.push_back(f.field + "=" + f.value);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"artist=Ann", "comment=Processed by SoX", "genre=Folk", "title=Fresh",
                                            "tracknumber=7/9"}));

  // A song whose file is gone still gets an identity, titled from its name.
  const auto gone = add(dir_.path() / "02 Gone Song.mp3");
  ASSERT_TRUE(mark_tagged(*pipeline_, gone, m));
  EXPECT_EQ(row(gone.track_id), "tagged|Gone Song||-|-|rec-1|rel-1");

  // Only an identified song moves on.
  ASSERT_TRUE(store_->db().execute("UPDATE tracks SET status = 'embedded' WHERE id = ?1", gone.track_id));
  auto again = file_tag_identity(*store_, gone.track_id, gone.path, nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title_source, "File");
  EXPECT_EQ(again->mb_recording_id, "");
}

}  // namespace
}  // namespace tolvar::meta::pipeline

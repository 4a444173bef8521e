#include "meta/pipeline/album_placement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/env.h"
#include "core/folders/folder_state.h"
#include "core/testing/store_fixture.h"
#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(AlbumPlacement, DiscFoldersBelongToTheAlbumAbove) {
  struct Case {
    const char* path;
    std::optional<fs::path> folder;
  };
  for (const auto& c : std::vector<Case>{{"/m/Album/Disc 2/01.mp3", fs::path("/m/Album")},
                                         {"/m/Album/CD2/01.mp3", fs::path("/m/Album")},
                                         {"/m/Album/disk_1/01.mp3", fs::path("/m/Album/disk_1")},
                                         {"/m/Album/Disc/01.mp3", fs::path("/m/Album/Disc")},
                                         {"/m/Album/CD/01.mp3", fs::path("/m/Album/CD")},
                                         {"/m/Album/cd-1/01.mp3", fs::path("/m/Album/cd-1")},
                                         {"/m/Discography/01.mp3", fs::path("/m/Discography")},
                                         {"CD1/01.mp3", fs::path("CD1")},
                                         {"01.mp3", std::nullopt}}) {
    EXPECT_EQ(album_folder(c.path), c.folder) << c.path;
  }
}

TEST(AlbumPlacement, AlbumLookupsOffOnlyForZero) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, true}, {"0", false}, {"00", true}, {"false", true}, {"", true}}) {
    base::MapEnv env;
    if (c.value) env.set("TOLVAR_ALBUM_LOOKUPS", *c.value);
    EXPECT_EQ(album_lookups_on(env), c.on) << c.value.value_or("(unset)");
  }
}

TEST(AlbumPlacement, FolderReleaseNeedsTwoOfTheSame) {
  FolderReleases r{{"/m/A", {"z", "b", "z", "b", "c"}}, {"/m/B", {"x"}}};
  EXPECT_EQ(folder_release(r, "/m/A"), "b");
  EXPECT_EQ(folder_release(r, "/m/B"), std::nullopt);
  EXPECT_EQ(folder_release(r, "/m/C"), std::nullopt);
}

class ReleaseRecordingsTest : public testing::PacedFetchTest {};

TEST_F(ReleaseRecordingsTest, AFailedReleaseIsAskedForOncePerPass) {
  testing::FakeServer mb([](const auto&, auto& res) { testing::answer_json(res, "{}", 500); });
  services::HttpClient client = services::shared_http_agent();
  client.musicbrainz_base = mb.base_url();
  ReleaseRecordingsMemo memo;
  EXPECT_EQ(release_recordings_cached(memo, client, "rel", "a"), nullptr);
  EXPECT_EQ(release_recordings_cached(memo, client, "rel", "b"), nullptr);
  EXPECT_EQ(mb.hits(), 1u);
}

std::string rec(char c) { return std::string(8, c) + "-1111-2222-3333-" + std::string(12, c); }

class PlacementTest : public tolvar::testing::StoreTest {
 protected:
  PlacementTest() {
    core::folders::set_hands_off(false, dir().path() / "data");
    core::folders::set_managed_roots({"/music"});
  }
  ~PlacementTest() override { core::folders::detail::reset_folder_state_for_tests(); }

  std::int64_t song(const std::string& name, const std::string& recording, const std::string& title, int number,
                    std::optional<std::string> file_recording = std::nullopt) {
    auto r = store().db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s, mb_recording_id, mb_release_id, title)"
        " VALUES (?1, 1, 1, 'tagged', 'AQAD', 200.0, ?2, 'old-release', ?3)",
        "/music/Album/" + name, recording, title);
    EXPECT_TRUE(r) << r.error().chain();
    const auto id = store().db().last_insert_rowid();
    std::vector<std::pair<std::string, std::string>> tags{{"tracknumber", std::to_string(number)}};
    if (file_recording) tags.emplace_back("musicbrainz_trackid", *file_recording);
    EXPECT_TRUE(store().put_mutant_tags(id, tags));
    return id;
  }
  void override_field(std::int64_t id, const char* field, const char* value) {
    ASSERT_TRUE(store().db().execute("INSERT INTO field_override (track_id, field, value) VALUES (?1, ?2, ?3)", id,
                                     field, value));
  }
};

TEST_F(PlacementTest, EarlierSongsOfTheFolderMoveOntoItsRelease) {
  json tracks = json::array();
  const char* titles[] = {"One", "Two", "Three", "Four", "Five", "Six"};
  for (int i = 0; i < 6; ++i) {
    tracks.push_back({{"position", i + 1},
                      {"title", titles[i]},
                      {"recording", {{"id", rec(static_cast<char>('a' + i))}, {"title", titles[i]}}}});
  }
  const json release = {{"id", "folder-release"}, {"title", "Album"}, {"media", {{{"position", 1}, {"tracks", tracks}}}}};

  const auto own = song("01.mp3", rec('x'), "One", 1);
  // The file names the matched recording in capitals.
  const auto hinted = song("02.mp3", rec('q'), "Two", 2, std::string("BBBBBBBB-1111-2222-3333-BBBBBBBBBBBB"));
  const auto other_hint = song("03.mp3", rec('r'), "Three", 3, rec('z'));
  const auto pinned = song("04.mp3", rec('s'), "Four", 4);
  override_field(pinned, "pin_recording", rec('s').c_str());
  const auto titled = song("05.mp3", rec('t'), "Five", 5);
  override_field(titled, "title", "Five");
  const auto genre_only = song("06.mp3", rec('u'), "Six", 6);
  override_field(genre_only, "genre", "Rock");
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s, mb_recording_id, title)"
      " VALUES ('/elsewhere/Album/02.mp3', 1, 1, 'tagged', 'AQAD', 200.0, ?1, 'Two')",
      rec('v')));

  auto placed = place_on_folder_release(store(), "/music/Album", {own}, release);
  ASSERT_TRUE(placed) << placed.error().chain();
  std::vector<std::pair<std::int64_t, std::string>> got;
  for (const auto& [row, match] : *placed) got.emplace_back(row.id, match.recording_id);
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::string>>{{hinted, rec('b')}, {genre_only, rec('f')}}));
  EXPECT_EQ((*placed)[0].second.release_id, "folder-release");
  (void)other_hint;

  EXPECT_TRUE(place_on_folder_release(store(), "/music/Album", {}, json{{"title", "no id"}})->empty());
}

}  // namespace
}  // namespace tolvar::meta::pipeline

#include "meta/pipeline/album_art_rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/clock.h"
#include "core/testing/store_fixture.h"

namespace tolvar::meta::pipeline {
namespace {

class AlbumArtRowsTest : public tolvar::testing::StoreTest {
 protected:
  std::int64_t song(const std::string& path, const std::string& album) {
    const auto id = add_track(path, "tagged");
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET title = 'T', artist = 'Ann', album = ?2, album_artist = 'Ann' "
                                     "WHERE id = ?1",
                                     id, album));
    return id;
  }
  std::string row(const std::string& key) {
    return text(fmt::format("SELECT url || '|' || sha256 || '|' || source || '|' || chosen_at FROM album_art "
                            "WHERE album_key = '{}'",
                            key));
  }
  std::string applied(const std::string& key) {
    return text(fmt::format("SELECT sha256 FROM art_applied WHERE album_key = '{}'", key));
  }
  base::FakeClock clock_{std::chrono::system_clock::time_point{} + std::chrono::seconds(1000)};
  base::ScopedClock scoped_{clock_};
};

TEST_F(AlbumArtRowsTest, OneRowPerAlbumOfTheSongsChoosingAgainReplacesIt) {
  const auto a1 = song("/m/A/1.flac", "Alpha");
  song("/m/A/2.flac", "Alpha");
  const auto b1 = song("/m/B/1.flac", "Beta");
  const auto alpha = store().album_key(a1).value().value();
  const auto beta = store().album_key(b1).value().value();
  const std::vector<std::string> both{"/m/A/1.flac", "/m/A/2.flac", "/m/B/1.flac", "/m/nowhere.flac"};

  auto keys = save_album_art(store(), both, "https://x/1.jpg", "sha-1", "caa-release", true);
  ASSERT_TRUE(keys) << keys.error().chain();
  auto expected = std::vector<std::string>{alpha, beta};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*keys, expected);
  EXPECT_EQ(row(alpha), "https://x/1.jpg|sha-1|caa-release|1000");
  EXPECT_EQ(applied(beta), "sha-1");

  // Again for one album, later, not written into the files this time.
  clock_.advance(std::chrono::seconds(5));
  const std::vector<std::string> one{"/m/A/2.flac"};
  keys = save_album_art(store(), one, "https://x/2.jpg", "sha-2", "file", false);
  ASSERT_TRUE(keys);
  EXPECT_EQ(*keys, std::vector<std::string>{alpha});
  EXPECT_EQ(row(alpha), "https://x/2.jpg|sha-2|file|1005");
  EXPECT_EQ(applied(alpha), "sha-1");  // the files still carry the earlier picture

  const std::vector<std::string> none{"/m/nowhere.flac", "/M/A/1.FLAC"};
  const auto before = count("SELECT COUNT(*) FROM album_art");
  keys = save_album_art(store(), none, "u", "s", "file", true);
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM album_art"), before);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

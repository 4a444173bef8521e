#include "meta/pipeline/batch_entries.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/testing/store_fixture.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/model_fixtures.h"
#include "meta/testing/fake_server.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;

class BatchEntriesTest : public tolvar::testing::StoreTest {
 protected:
  std::int64_t song(const std::string& status, std::optional<std::string> group, std::optional<std::string> album_artist,
                    std::optional<std::string> artist, std::optional<std::string> album) {
    const auto id = add_track(fmt::format("/m/{}.flac", ++made_), status);
    EXPECT_TRUE(store().db().execute(
        "UPDATE tracks SET mb_release_group_id = ?2, album_artist = ?3, artist = ?4, album = ?5 WHERE id = ?1", id, group,
        album_artist, artist, album));
    return id;
  }
  int made_ = 0;
};

TEST_F(BatchEntriesTest, WideningBringsBackWholeAlbumsOfThisDevice) {
  using S = std::optional<std::string>;
  const auto a1 = song("tagged", "rg-a", "Ann", "Ann", "Alpha");
  const auto a2 = song("tagged", "rg-a", S(), "Someone", "Other title");  // same group only
  const auto a3 = song("identified", S(), S(" ann "), "X", S("  ALPHA "));  // same words and title
  const auto a_remote = song("remote", "rg-a", "Ann", "Ann", "Alpha");
  const auto b1 = song("tagged", S(), "Bob", "Bob", "Alpha");  // same title, other artist
  const auto c1 = song("tagged", S(), S(), S(), "Alpha");       // no artist at all
  const auto c2 = song("tagged", S(), S(), S(), "Alpha");
  const auto d1 = song("tagged", "rg-d", S(), S(), S());
  const auto d2 = song("tagged", "rg-d", "Dee", "Dee", "Delta");
  const auto e1 = song("tagged", S(), "Eve", "Eve", S());       // no album: the title counts as empty
  const auto e2 = song("tagged", S(), "eve", "Eve", S(""));

  struct Case {
    const char* name;
    std::vector<std::int64_t> given;
    std::vector<std::int64_t> widened;
  };
  const std::vector<Case> cases = {
      {"nothing given", {}, {}},
      {"one song of an album", {a1}, {a1, a2, a3}},
      {"by release group only", {a2}, {a1, a2}},
      {"by words and title only", {a3}, {a1, a3}},
      {"same title, other artist stays apart", {b1}, {b1}},
      {"no artist joins only by id", {c1}, {c1}},
      {"no artist joins by group", {d1}, {d1, d2}},
      {"no album counts as empty", {e1}, {e1, e2}},
      {"another device's song and an unknown id drop out", {a_remote, 9999}, {}},
      {"repeats and order", {b1, b1, c2}, {b1, c2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto widened = widen_to_albums(store(), c.given);
    ASSERT_TRUE(widened) << widened.error().chain();
    EXPECT_EQ(*widened, c.widened);
  }
}

// Real files through the chain, offline and without online lookups.
class BatchRunTest : public tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    meta::testing::write_tiny_models(models_);
    p_.emplace(store(), models_, ServiceKeys{});
    p_->listen = false;
    p_->share_songs = false;
    p_->todo.online = false;
  }
  // A song named before, on the album Alpha, with a genre of its own.
  std::int64_t flac(const std::string& name, const std::string& title, int seconds = 6) {
    const auto path = dir().path() / "Inbox" / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(run(fmt::format("sox -n -r 11025 -c 1 '{}' synth {} sine 330 sine 500", path.string(), seconds)));
    EXPECT_TRUE(run(fmt::format("metaflac --set-tag='TITLE={}' --set-tag=ARTIST=Ann --set-tag=ALBUM=Alpha '{}'", title,
                                path.string())));
    const auto reg = store().register_file(path.string(), static_cast<std::int64_t>(fs::file_size(path)), 1);
    EXPECT_TRUE(reg);
    const core::store::ReplaceScope scope{{core::store::ScopePair{"File", std::string(core::store::kAnyLevel)}}};
    const std::vector<core::store::TextTag> tags{{"File", "genre", "recording", "Rock", 1.0f}};
    EXPECT_TRUE(store().replace_text_tags(reg->track_id, scope, tags));
    EXPECT_TRUE(store().db().execute("UPDATE tracks SET title = ?2, artist = 'Ann', album = 'Alpha' WHERE id = ?1",
                                     reg->track_id, title));
    return reg->track_id;
  }
  std::string retry(std::int64_t id) {
    return text(fmt::format("SELECT what FROM lookup_retry WHERE track_id = {}", id));
  }
  std::string column(const std::string& name, std::int64_t id) {
    return text(fmt::format("SELECT {} FROM tracks WHERE id = {}", name, id));
  }

  fs::path models_ = dir().path() / "models";
  std::optional<Pipeline> p_;
  testing::ScopedEnvVar no_lookups_{"TOLVAR_NO_LOOKUPS", "1"};
};

TEST_F(BatchRunTest, ABatchRunsToItsEndOrStopsAndTheDirectSetIsEmptiedEitherWay) {
  struct Case {
    const char* name;
    bool stopped;  // asked to stop before the first song was read
    const char* status_after;  // of the second song
    bool text_vectors;
  };
  const std::vector<Case> cases = {
      // Read anew and looked up online whatever the switches say; without
      // a key or a reachable catalogue the song waits for a retry.
      {"to the end", false, "embedded", true},
      {"stopped", true, "new", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().db().execute_batch("DELETE FROM tracks"));
    const auto one = flac(fmt::format("{}-1.flac", c.name), "One");
    const auto two = flac(fmt::format("{}-2.flac", c.name), "Two", 7);
    // Only the first is asked for; the second is on the same album.
    StopFlag stop{c.stopped};
    std::vector<std::int64_t> direct_seen;
    const ProgressReporter report = [&](const Progress&) {
      if (direct_seen.empty()) direct_seen.assign(p_->direct_ids.begin(), p_->direct_ids.end());
    };
    const std::vector<std::int64_t> asked{one};
    auto batch = process_batch(*p_, asked, report, stop);
    ASSERT_TRUE(batch) << batch.error().chain();
    EXPECT_EQ(*batch, (std::vector<std::int64_t>{one, two}));
    std::sort(direct_seen.begin(), direct_seen.end());
    if (!c.stopped) {
      EXPECT_EQ(direct_seen, *batch);
    }
    EXPECT_TRUE(p_->direct_ids.empty());
    EXPECT_EQ(column("status", two), c.status_after);
    EXPECT_EQ(retry(two), c.stopped ? "NULL" : "identify");
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM text_vec WHERE track_id = {}", one)) == 1, c.text_vectors);
  }
}

TEST_F(BatchRunTest, ReprocessSkipsAFileThatIsGoneAndRegistersTheRest) {
  const auto kept = flac("kept.flac", "Kept");
  const auto gone = flac("gone.flac", "Gone");
  fs::remove(column("path", gone));
  const StopFlag stop{false};
  const std::vector<std::int64_t> asked{kept, gone};
  auto found = reprocess(*p_, asked, {}, stop);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, std::vector<std::int64_t>{kept});
  EXPECT_EQ(column("status", kept), "embedded");
  EXPECT_NE(column("fingerprint", kept), "NULL");
  EXPECT_EQ(column("path", gone), (dir().path() / "Inbox" / "gone.flac").string());
  EXPECT_EQ(text(fmt::format("SELECT value FROM mutant_tag WHERE track_id = {} AND key = 'title'", kept)), "Kept");
}

}  // namespace
}  // namespace tolvar::meta::pipeline

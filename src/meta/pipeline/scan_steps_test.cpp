#include "meta/pipeline/scan_steps.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/testing/store_fixture.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"

namespace tolvar::meta::pipeline {
namespace {

using meta::testing::run;

class ScanStepsTest : public tolvar::testing::StoreTest {
 protected:
  void TearDown() override { set_community_tags(false); }

  // A few seconds of sound, enough for a fingerprint, tagged when asked.
  std::filesystem::path song(const std::string& name, const std::string& tags = "") {
    const auto path = dir().path() / name;
    EXPECT_TRUE(run(fmt::format("sox -n -r 22050 -c 1 '{}' synth 12 sine 440 sine 660", path.string())));
    if (!tags.empty()) EXPECT_TRUE(run(fmt::format("metaflac {} '{}'", tags, path.string())));
    return path;
  }
  std::int64_t add_new(const std::filesystem::path& path) { return add_track(path.string(), "new"); }
  std::string column(const std::string& name, std::int64_t id) {
    return text(fmt::format("SELECT {} FROM tracks WHERE id = {}", name, id));
  }
  Pipeline& ctx() {
    if (!ctx_) ctx_.emplace(store(), dir().path() / "models", ServiceKeys{});
    return *ctx_;
  }

  std::vector<Progress> reports_;
  ProgressReporter report_ = [this](const Progress& p) { reports_.push_back(p); };
  StopFlag stop_{false};
  std::optional<Pipeline> ctx_;
};

TEST_F(ScanStepsTest, NewFilesAreReadThenTakeTheirIdentityFromTheirOwnTags) {
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* status_after_reading;
    const char* title;  // after file_identity, or NULL when not identified
  };
  const auto garbage = dir().path() / "02 - Broken.mp3";
  meta::testing::spit(garbage, std::string(4096, 'x'));
  const std::vector<Case> cases = {
      {"tagged", song("01 - ignored name.flac", "--set-tag=TITLE=Morning --set-tag=ARTIST=Ann --set-tag=ALBUM=Days "
                                                "--set-tag=TRACKNUMBER=1"),
       "embedded", "Morning"},
      {"undecodable", garbage, "error", "NULL"},
      {"untagged", song("03 - Blue Sky.flac"), "embedded", "Blue Sky"},
  };
  std::vector<std::int64_t> ids;
  for (const auto& c : cases) ids.push_back(add_new(c.path));

  auto read = fingerprint_new(store(), report_, stop_);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_TRUE(*read);
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0], (Progress{cases[0].path.string(), 1, 3, kPhaseReading}));
  EXPECT_EQ(reports_[2].done, 3u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(column("status", ids[i]), cases[i].status_after_reading);
    const bool failed = std::string(cases[i].status_after_reading) == "error";
    EXPECT_EQ(column("error", ids[i]) != "NULL", failed) << column("error", ids[i]);
    EXPECT_EQ(column("fingerprint", ids[i]) != "NULL", !failed);
  }

  reports_.clear();
  ASSERT_TRUE(file_identity(store(), report_, stop_));
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].phase, kPhaseIdentifying);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(column("title", ids[i]), cases[i].title);
    if (std::string(cases[i].status_after_reading) == "error") continue;
    // Storing the file's own rows is the store's last word on the song.
    EXPECT_EQ(column("status", ids[i]), "tagged");
    EXPECT_EQ(column("mb_recording_id", ids[i]), "");  // empty, not absent
    EXPECT_EQ(column("title_source", ids[i]), "File");
    EXPECT_EQ(column("mb_release_id", ids[i]), "NULL");
  }
  EXPECT_EQ(column("album", ids[0]), "Days");
  EXPECT_EQ(column("track_no", ids[0]), "1");
  EXPECT_EQ(column("album", ids[2]), "NULL");
  // The file's own tags are kept as its "File" rows.
  EXPECT_GE(count(fmt::format("SELECT COUNT(*) FROM track_field WHERE track_id = {} AND source = 'File'", ids[0])), 1);

  // Nothing new: nothing reported, carry on.
  reports_.clear();
  auto again = fingerprint_new(store(), report_, stop_);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ScanStepsTest, AStopEndsEachStepBetweenSongs) {
  const auto a = add_new(song("a.flac"));
  const auto b = add_new(song("b.flac"));
  ProgressReporter stop_after_first = [this](const Progress& p) {
    reports_.push_back(p);
    stop_.store(true);
  };
  auto read = fingerprint_new(store(), stop_after_first, stop_);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  EXPECT_EQ(column("status", a), "embedded");
  EXPECT_EQ(column("status", b), "new");

  stop_.store(false);
  ASSERT_TRUE(fingerprint_new(store(), {}, stop_));
  // Both songs lose their measures; a stop after the first song still counts
  // the rows written for it.
  ASSERT_TRUE(store().db().execute("DELETE FROM track_axes"));
  ASSERT_TRUE(store().db().execute("DELETE FROM audio_features"));
  reports_.clear();
  auto changed = measure_missing(store(), stop_after_first, stop_);
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_GE(*changed, 1u);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].total, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM track_axes WHERE measures IS NOT NULL"), 1);

  stop_.store(false);
  auto rest = measure_missing(store(), {}, stop_);
  ASSERT_TRUE(rest);
  EXPECT_GE(*rest, 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM track_axes WHERE measures IS NOT NULL"), 2);
  auto idle = measure_missing(store(), {}, stop_);
  ASSERT_TRUE(idle);
  EXPECT_EQ(*idle, 0u);

  // file_identity ends at a stop like at the end of its list.
  stop_.store(true);
  ASSERT_TRUE(file_identity(store(), {}, stop_));
  EXPECT_EQ(column("status", a), "embedded");
}

TEST_F(ScanStepsTest, ListeningPassesTheStopOnAndOpensNoModelWithoutWork) {
  ctx().listen = false;
  auto env = core::models::EnvHandle{};
  auto carried = listen_after_tags(ctx(), env, report_, stop_);
  ASSERT_TRUE(carried);
  EXPECT_TRUE(*carried);
  stop_.store(true);
  carried = listen_after_tags(ctx(), env, report_, stop_);
  ASSERT_TRUE(carried);
  EXPECT_FALSE(*carried);
  stop_.store(false);

  int opened = 0;
  OpenAudioSession open = [&](const Pipeline&) -> base::Result<core::models::AudioSession> {
    ++opened;
    return base::fail("no audio model here");
  };
  auto idle = listen_missing_with(ctx(), open, report_, stop_);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(*idle);
  EXPECT_EQ(opened, 0);

  // A song waiting to be heard needs the model; without one the step fails.
  const auto id = add_track((dir().path() / "c.flac").string(), "embedded");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET fingerprint = 'AQ' WHERE id = ?1", id));
  auto failed = listen_missing_with(ctx(), open, report_, stop_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no audio model here");
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(ScanStepsTest, TextVectorsSkipWhenIdleAndRunWhenDue) {
  int opens = 0;
  OpenTextModel open = [&]() -> base::Result<EmbedText> {
    ++opens;
    return EmbedText([](const std::string& text) -> base::Result<std::vector<float>> {
      return std::vector<float>{static_cast<float>(text.size()), 1.0f, 0.0f, 0.0f};
    });
  };
  const auto id = add_track("/music/x.flac", "tagged");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 0"));

  struct Case {
    const char* name;
    bool skip_if_idle;
    bool community;
    bool tagged;
    bool ran;
  };
  const std::vector<Case> cases = {
      {"nothing due", true, false, false, false},
      {"not asked to skip", false, false, false, true},
      {"shared tags always run", true, true, false, true},
      {"a song with tags and no vector", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_community_tags(c.community);
    if (c.tagged) {
      ASSERT_TRUE(store().db().execute(
          "INSERT INTO text_tag (track_id, source, kind, level, name, weight) VALUES (?1, 'Spotify', 'genre', 'artist', 'folk', 1)",
          id));
    }
    auto ran = text_vectors_with(ctx(), open, report_, c.skip_if_idle);
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(*ran, c.ran);
  }
  set_community_tags(false);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM text_vec WHERE track_id = {}", id)), 1);
  // Once every tagged song has its vector, nothing is due again.
  auto idle = text_vectors_with(ctx(), open, report_, true);
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
  EXPECT_GE(opens, 1);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

#include "meta/pipeline/re_embed.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/testing/store_fixture.h"
#include "meta/pipeline/pipeline.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/model_fixtures.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;
using meta::testing::run;

class ReEmbedTest : public tolvar::testing::StoreTest {
 protected:
  void SetUp() override {
    meta::testing::write_tiny_models(models_);
    p_.emplace(store(), models_, ServiceKeys{});
    p_->share_songs = false;
  }
  std::int64_t song(const std::string& name, const std::string& status, bool real = true) {
    const auto path = dir().path() / name;
    if (real) {
      EXPECT_TRUE(run(fmt::format("sox -n -r 11025 -c 1 '{}' synth 5 sine 310", path.string())));
    }
    return add_track(path.string(), status);
  }
  void genre(std::int64_t id, const std::string& name) {
    const core::store::ReplaceScope scope{{core::store::ScopePair{"File", std::string(core::store::kAnyLevel)}}};
    const std::vector<core::store::TextTag> tags{{"File", "genre", "recording", name, 1.0f}};
    ASSERT_TRUE(store().replace_text_tags(id, scope, tags));
  }
  std::string status(std::int64_t id) { return text(fmt::format("SELECT status FROM tracks WHERE id = {}", id)); }
  std::int64_t vectors(const std::string& table, std::int64_t id) {
    return count(fmt::format("SELECT COUNT(*) FROM {} WHERE track_id = {}", table, id));
  }

  fs::path models_ = dir().path() / "models";
  std::optional<Pipeline> p_;
};

TEST_F(ReEmbedTest, SongsAreEmbeddedAgainKeepingHowFarTheyGot) {
  const auto tagged = song("tagged.flac", "tagged");
  const auto errored = song("errored.flac", "error");
  const auto broken = song("broken.mp3", "identified", false);
  meta::testing::spit(dir().path() / "broken.mp3", std::string(4096, 'x'));
  const auto remote = song("remote.flac", "remote");
  const auto gone = song("gone.flac", "identified", false);
  genre(tagged, "Rock");

  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    bool stop_after_first;
    ReEmbedCounts counts;
    bool text_vectors;
  };
  const std::vector<Case> cases = {
      {"another device's song and a gone file: nothing, text vectors still", {remote, gone}, false, {0, 0}, true},
      {"a stop between two files", {tagged, errored}, true, {1, 0}, false},
      {"every file, one failing", {tagged, errored, broken}, false, {2, 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store().db().execute_batch("DELETE FROM text_vec; DELETE FROM audio_vec;"));
    ASSERT_TRUE(store().db().execute("UPDATE tracks SET status = 'error' WHERE id = ?1", errored));
    StopFlag stop{false};
    std::vector<Progress> reports;
    auto counts = re_embed(*p_, c.ids, [&](const Progress& p) {
      reports.push_back(p);
      if (c.stop_after_first) stop = true;
    }, stop);
    ASSERT_TRUE(counts) << counts.error().chain();
    EXPECT_EQ(*counts, c.counts);
    EXPECT_EQ(vectors("text_vec", tagged), c.text_vectors ? 1 : 0);
    const auto handled = c.counts.embedded + c.counts.failed;
    std::uint64_t read = 0;
    for (const auto& r : reports) read += r.phase == kPhaseReading;
    EXPECT_EQ(read, handled);
  }
  EXPECT_EQ(status(tagged), "tagged");
  EXPECT_EQ(status(errored), "embedded");
  EXPECT_EQ(status(broken), "identified");
  EXPECT_EQ(vectors("audio_vec", tagged), 1);
  EXPECT_EQ(vectors("audio_vec", broken), 0);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

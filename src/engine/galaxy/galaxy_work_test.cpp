#include "engine/galaxy/galaxy_work.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/testing/files.h"
#include "core/layout/test_vectors.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "engine/engine.h"
#include "engine/engine_test_support.h"
#include "engine/job_queue.h"

namespace tolvar::engine {
namespace {

using namespace testing_support;
using core::store::TrackField;

TEST(TagHaystack, WordsOnceSortedWithTheYearAndItsDecades) {
  struct Case {
    const char* what;
    SharedTags shared;
    std::vector<std::string> names;
    std::vector<TrackField> fields;
    std::string want;
  };
  auto f = [](const char* name, const char* value) { return TrackField{"src", "track", name, value}; };
  const Case cases[] = {
      {"original date", {}, {"rock"}, {f("originaldate", "1994-05-02")}, "1990s | 1994 | 90s | rock"},
      {"only a date", {}, {}, {f("date", "2001")}, "00s | 2000s | 2001"},
      {"three digits", {}, {}, {f("date", "199")}, ""},
      {"a letter among the first four", {}, {}, {f("date", "19x4")}, ""},
      {"only the first field the song has counts", {}, {}, {f("date", "1999"), f("originaldate", "circa")}, ""},
      {"a word once", {{"genre", "shoegaze"}}, {"shoegaze", "dream pop"}, {}, "dream pop | shoegaze"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_haystack(c.shared, c.names, c.fields), c.want) << c.what;
}

TEST(ExistingFiles, KeepTheirOrderOnOneThreadOrMany) {
  ::tolvar::testing::TempDir dir;
  for (std::size_t n : {3u, 512u, 513u, 5000u}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) paths.push_back((dir / ("f" + std::to_string(i))).string());
    for (std::size_t i = 0; i < n; i += 7) test_support::write_file(paths[i], "x");
    const auto found = existing_files(paths);
    ASSERT_EQ(found.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(found[i].has_value(), i % 7 == 0) << n << " paths, entry " << i;
      if (found[i]) {
        EXPECT_EQ(*found[i], paths[i]);
      }
    }
  }
}

class GalaxyWorkTest : public EngineFixture {
 protected:
  ~GalaxyWorkTest() override { core::folders::detail::reset_folder_state_for_tests(); }

  // A library of songs with and without sound vectors, one of them holding
  // a NaN; the ids of the songs with usable vectors.
  std::vector<std::int64_t> make_library(std::size_t heard) {
    auto store = core::store::Store::open(storage_.db);
    EXPECT_TRUE(store) << store.error().chain();
    const auto audio = core::layout::test_data::clustered_vectors(heard + 1, 8, 3, 11);
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i <= heard; ++i) {
      std::vector<float> v = audio[i];
      if (i == heard) v[2] = std::numeric_limits<float>::quiet_NaN();
      put_song(*store, "/music/a/b/heard " + std::to_string(i) + ".flac", v);
      if (i < heard) ids.push_back(store->db().last_insert_rowid());
    }
    put_song(*store, "/music/a/b/unheard.flac", std::nullopt);
    unheard_ = store->db().last_insert_rowid();
    broken_ = unheard_ - 1;
    return ids;
  }
  static void put_song(core::store::Store& store, const std::string& path, const std::optional<std::vector<float>>& v) {
    ASSERT_TRUE(store.db().execute("INSERT INTO tracks (path, size, mtime, status) VALUES (?1, 1, 1, 'embedded')", path));
    if (!v) return;
    std::vector<std::uint8_t> bytes(v->size() * 4);
    std::memcpy(bytes.data(), v->data(), bytes.size());
    ASSERT_TRUE(store.db().execute(
        "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, 'v1', ?3)",
        store.db().last_insert_rowid(), core::models::kAudioModelId, core::sql::Blob(bytes)));
  }
  std::shared_ptr<const GalaxySnapshot> next_galaxy() {
    for (;;) {
      EngineEvent e = next_event();
      if (auto* g = e.get<EngineEvent::Galaxy>()) {
        EXPECT_TRUE(g->snapshot);
        return g->snapshot;
      }
      if (e.get<EngineEvent::Error>() && e.get<EngineEvent::Error>()->text == "(none)") return nullptr;
    }
  }

  std::int64_t unheard_ = 0;
  std::int64_t broken_ = 0;
};

TEST_F(GalaxyWorkTest, TheStartUpGalaxyListsStarsFirstThenSongsWithoutAUsableVector) {
  const auto heard = make_library(20);
  {
    Engine engine = engine_start("9.9.9", storage_);
    const auto g = next_galaxy();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->placed, 20u);
    std::vector<std::int64_t> want = heard;
    want.push_back(broken_);  // its NaN makes it unplaced, not the whole map NaN
    want.push_back(unheard_);
    EXPECT_EQ(g->view.ids, want);
    ASSERT_EQ(g->view.audio_pos.size(), 22u);
    for (std::size_t i = 0; i < 22; ++i) {
      for (float x : g->view.audio_pos[i]) EXPECT_TRUE(std::isfinite(x)) << i;
    }
    EXPECT_EQ(g->view.audio_pos[20], (core::layout::Pos3{0, 0, 0}));
    EXPECT_EQ(g->view.texts[21].title, "unheard");
    EXPECT_EQ(g->extras.tag_texts.size(), 22u);
    EXPECT_EQ(g->extras.existing_files, std::vector<std::optional<std::string>>(22));
    engine_stop(engine);
  }
  bool charted = false;
  for (const auto& l : log_lines()) {
    charted = charted || (l.starts_with("perf: Job::Build build_keep ") && l.ends_with("saved chart reused: false)"));
  }
  EXPECT_TRUE(charted);

  // The next start uses the saved map and still says how many stars lead.
  Engine engine = engine_start("9.9.9", storage_);
  const auto g = next_galaxy();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->placed, 20u);
  EXPECT_EQ(g->view.ids.size(), 22u);
  engine_stop(engine);
  bool reused = false;
  for (const auto& l : log_lines()) reused = reused || l.ends_with("saved chart reused: true)");
  EXPECT_TRUE(reused);
}

TEST_F(GalaxyWorkTest, PlacedSongsJoinTheChartHeldAndTheMapIsSaved) {
  make_library(20);
  Engine engine = engine_start("9.9.9", storage_);
  ASSERT_TRUE(next_galaxy());
  {
    auto store = core::store::Store::open(storage_.db);
    ASSERT_TRUE(store);
    std::vector<std::uint8_t> bytes(8 * 4, 0);
    const float one = 0.5f;
    std::memcpy(bytes.data(), &one, 4);
    ASSERT_TRUE(store->db().execute(
        "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, ?2, 'v1', ?3)", unheard_,
        core::models::kAudioModelId, core::sql::Blob(bytes)));
  }
  send_job(Job::Placed{{unheard_}});
  const auto g = next_galaxy();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->placed, 21u);
  EXPECT_EQ(g->view.ids[20], unheard_);
  EXPECT_EQ(g->view.ids.back(), broken_);
  engine_stop(engine);
  bool placed = false;
  for (const auto& l : log_lines()) placed = placed || (l.starts_with("listening: placed 1 stars in ") && l.ends_with(" ms (map saved)"));
  EXPECT_TRUE(placed);
}

}  // namespace
}  // namespace tolvar::engine

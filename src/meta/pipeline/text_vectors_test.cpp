#include "meta/pipeline/text_vectors.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/models/text_model.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "meta/pipeline/pipeline.h"

namespace tolvar::meta::pipeline {
namespace {

using namespace std::chrono_literals;

class TextVectorsTest : public tolvar::testing::StoreTest {
 protected:
  void SetUp() override { set_community_tags(false); }
  void TearDown() override { set_community_tags(false); }

  // A deterministic embedder: each text's vector follows from its bytes.
  OpenTextModel opener() {
    return [this]() -> base::Result<EmbedText> {
      ++opens_;
      if (fail_open_) return base::fail("no model here");
      return EmbedText([this](const std::string& text) -> base::Result<std::vector<float>> {
        if (text == fail_on_) return base::fail("cannot embed " + text);
        embedded_.push_back(text);
        std::vector<float> v(4, 0.0f);
        for (std::size_t i = 0; i < text.size(); ++i) v[i % 4] += static_cast<unsigned char>(text[i]) / 100.0f;
        return v;
      });
    };
  }
  void tag(std::int64_t track, const std::string& source, const std::string& kind, const std::string& name,
           double weight = 1.0, const std::string& level = "recording") {
    ASSERT_TRUE(store().db().execute(
        "INSERT INTO text_tag (track_id, source, kind, level, name, weight) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", track,
        source, kind, level, name, weight));
  }
  Pipeline& ctx() {
    if (!ctx_) ctx_.emplace(store(), dir().path() / "models", ServiceKeys{});
    return *ctx_;
  }
  std::int64_t dirty(std::int64_t id) {
    return count("SELECT text_dirty FROM tracks WHERE id = " + std::to_string(id));
  }

  int opens_ = 0;
  bool fail_open_ = false;
  std::string fail_on_;
  std::vector<std::string> embedded_;
  std::optional<Pipeline> ctx_;
  base::FakeClock clock_{std::chrono::system_clock::time_point{} + 1'800'000'000s};
  base::ScopedClock scoped_{clock_};
};

TEST_F(TextVectorsTest, EmptyLibraryOpensNothing) {
  auto built = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(built) << built.error().chain();
  EXPECT_TRUE(built->by_text.empty());
  EXPECT_TRUE(built->means.empty());
  EXPECT_EQ(opens_, 0);
  EXPECT_EQ(text_vectors_due(ctx()), false);
}

TEST_F(TextVectorsTest, EachTextEmbeddedOnceEverAndMeansPerSourceAndKind) {
  const auto a = add_track("/m/a.mp3");
  const auto b = add_track("/m/b.mp3");
  tag(a, "You", "tag", "Rock");
  tag(b, "You", "genre", " rock");
  tag(a, "Last.fm", "tag", "rock");
  tag(b, "Last.fm", "tag", "pop");
  tag(a, "Discogs", "style", "rock");
  auto built = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(built) << built.error().chain();
  EXPECT_EQ(opens_, 1);
  std::sort(embedded_.begin(), embedded_.end());
  EXPECT_EQ(embedded_, (std::vector<std::string>{"pop (Last.fm tag)", "rock", "rock (Discogs style)",
                                                 "rock (Last.fm tag)"}));
  ASSERT_EQ(built->means.size(), 2u);
  const auto& lastfm = built->means.at({"Last.fm", "tag"});
  const auto& pop = built->by_text.at("pop (Last.fm tag)");
  const auto& rock = built->by_text.at("rock (Last.fm tag)");
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(lastfm[i], (pop[i] + rock[i]) / 2);
  EXPECT_FALSE(built->means.contains({"You", "tag"}));

  // Everything is kept now: a second build opens no model.
  embedded_.clear();
  ASSERT_TRUE(build_text_vectors(ctx(), opener(), {}));
  EXPECT_EQ(opens_, 1);
  EXPECT_TRUE(embedded_.empty());
}

TEST_F(TextVectorsTest, HiddenTagsCountInMeansButNotInTheSongAndUnusableSongsLoseTheirVector) {
  const auto a = add_track("/m/a.mp3");
  const auto b = add_track("/m/b.mp3");
  const auto zero = add_track("/m/z.mp3");
  tag(a, "Last.fm", "tag", "rock");
  tag(a, "Last.fm", "tag", "pop");
  tag(b, "Last.fm", "tag", "pop");
  tag(zero, "Last.fm", "tag", "jazz", 0.0);
  ASSERT_TRUE(store().db().execute(
      "INSERT INTO tag_hidden (track_id, source, kind, name) VALUES (?1, 'Last.fm', 'tag', 'rock')", a));
  ASSERT_TRUE(store().put_text_vec(zero, "v1", std::vector<float>{1, 0, 0, 0}));
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 1"));
  auto built = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->by_text.contains("rock (Last.fm tag)"));
  auto va = track_text_vector(ctx(), a, *built);
  auto vb = track_text_vector(ctx(), b, *built);
  ASSERT_TRUE(va && *va && vb && *vb);
  EXPECT_EQ(**va, **vb);
  auto vz = track_text_vector(ctx(), zero, *built);
  ASSERT_TRUE(vz);
  EXPECT_EQ(*vz, std::nullopt);
  EXPECT_EQ(store().text_vec(zero, "v1").value(), std::nullopt);
  for (const auto id : {a, b, zero}) EXPECT_EQ(dirty(id), 0) << id;
  // A song with tags and no vector keeps the step due.
  EXPECT_EQ(text_vectors_due(ctx()), true);
}

TEST_F(TextVectorsTest, SharedTagsTakePartOnlyWithTheSwitch) {
  const auto a = add_track("/m/a.mp3");
  tag(a, "Last.fm", "tag", "rock");
  ASSERT_TRUE(store().db().execute_batch(core::store::kTolvarTagSchema));
  ASSERT_TRUE(store().db().execute("INSERT INTO tolvar_tag (track_id, key, value) VALUES (?1, 'Mood', ' Calm ')", a));
  auto off = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->by_text.contains("calm"));
  auto plain = track_text_vector(ctx(), a, *off);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(text_vectors_due(ctx()), false);

  set_community_tags(true);
  EXPECT_EQ(text_vectors_due(ctx()), true);
  auto on = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->by_text.contains("calm"));
  auto shared = track_text_vector(ctx(), a, *on);
  ASSERT_TRUE(shared && *shared);
  EXPECT_NE(**shared, **plain);
}

TEST_F(TextVectorsTest, RefreshReturnsOnlySongsWhoseVectorMoved) {
  auto none = refresh_dirty_text_vectors(ctx(), opener());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(opens_, 0);

  const auto same = add_track("/m/same.mp3");
  const auto moved = add_track("/m/moved.mp3");
  const auto gone = add_track("/m/gone.mp3");
  // The user's own tags: no mean is taken off them.
  tag(same, "You", "tag", "rock");
  tag(moved, "You", "tag", "rock");
  auto built = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(built);
  ASSERT_TRUE(track_text_vector(ctx(), same, *built));
  ASSERT_TRUE(track_text_vector(ctx(), moved, *built));
  ASSERT_TRUE(store().put_text_vec(gone, "v1", std::vector<float>{1, 0, 0, 0}));
  tag(moved, "You", "genre", "Jazz");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET text_dirty = 1"));
  auto changed = refresh_dirty_text_vectors(ctx(), opener());
  ASSERT_TRUE(changed) << changed.error().chain();
  EXPECT_EQ(*changed, (std::vector<std::int64_t>{moved, gone}));
  for (const auto id : {same, moved, gone}) EXPECT_EQ(dirty(id), 0) << id;
}

TEST_F(TextVectorsTest, ManySongsAreComposedInAFewCommits) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 2500; ++i) {
    ids.push_back(add_track(fmt::format("/m/{}.mp3", i)));
    if (i % 5 != 0) tag(ids.back(), "You", "tag", fmt::format("t{}", i % 7));
  }
  auto built = build_text_vectors(ctx(), opener(), {});
  ASSERT_TRUE(built);
  auto done = track_text_vectors(ctx(), ids, *built);
  ASSERT_TRUE(done) << done.error().chain();
  EXPECT_EQ(*done, 2000u);
  EXPECT_EQ(count("SELECT count(*) FROM text_vec"), 2000);
  EXPECT_FALSE(store().db().in_transaction());
}

TEST_F(TextVectorsTest, FailuresEndTheBuildAndKeepWhatWasStored) {
  const auto a = add_track("/m/a.mp3");
  tag(a, "Last.fm", "tag", "a");
  tag(a, "Last.fm", "tag", "b");
  fail_open_ = true;
  auto no_model = build_text_vectors(ctx(), opener(), {});
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().chain(), "no model here");
  fail_open_ = false;
  fail_on_ = "b (Last.fm tag)";
  EXPECT_FALSE(build_text_vectors(ctx(), opener(), {}));
  EXPECT_TRUE(store().tag_vec("a (Last.fm tag)", "v1").value());
  fail_on_.clear();
  embedded_.clear();
  ASSERT_TRUE(build_text_vectors(ctx(), opener(), {}));
  EXPECT_EQ(embedded_, std::vector<std::string>{"b (Last.fm tag)"});
}

TEST_F(TextVectorsTest, ProgressAtTheFirstEveryFiftiethTheLastAndEachSecond) {
  const auto a = add_track("/m/a.mp3");
  for (int i = 0; i < 60; ++i) tag(a, "Last.fm", "tag", fmt::format("t{:02}", i));
  std::vector<std::uint64_t> reported;
  int calls = 0;
  auto built = build_text_vectors(ctx(), [&]() -> base::Result<EmbedText> {
    return EmbedText([&](const std::string&) -> base::Result<std::vector<float>> {
      // The tenth text takes a second and a half.
      if (++calls == 10) clock_.advance(1500ms);
      return std::vector<float>{1, 0};
    });
  }, [&](const Progress& p) {
    EXPECT_EQ(p.total, 60u);
    EXPECT_EQ(p.phase, kPhaseReadingOpinions);
    reported.push_back(p.done);
  });
  ASSERT_TRUE(built);
  EXPECT_EQ(reported, (std::vector<std::uint64_t>{1, 10, 51, 60}));
}

TEST(TextModelLeastForm, MissingFilesAndAClearError) {
  auto missing = core::models::load_text_model(nullptr, "/nonexistent/model.onnx", "/nonexistent/tok.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "File at `/nonexistent/model.onnx` does not exist");
}

}  // namespace
}  // namespace tolvar::meta::pipeline

#include "core/store/analysis_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/store/vectors.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fourteen measures at their means: every z is 0.
AxisMeasureValues mean_measures() {
  return {6.778423416688332,     0.16463123985525807,   -691.3299477938822,     0.8427431283353726,
          0.01731552403604186,   0.013741910684608042,  0.005106013682283262,   -3.292268721220076e-08,
          0.9556971037017015,    0.10645679314459447,   3.927631303630212,      3.3996163854455084,
          0.6941858180644368,    -11.782872833871526};
}

std::vector<std::int64_t> ids_of(const std::vector<TrackFileRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(AxisModel, MeasuresAreStandardisedLimitedAndWeighed) {
  constexpr double kNoisy = -0.002137918261442693, kHeavy = -0.051015995987601606, kTonal = 0.015600995542100503;
  struct Case {
    const char* what;
    std::size_t index;
    double value;
    double noisy, heavy, tonal;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // bass_power weighs most in heavy_light; far above its mean it counts 3 times its weight.
      {"limited above", 4, 1e9, kNoisy + 3 * -0.06918177559427105, kHeavy + 3 * -1.3422460903306062,
       kTonal + 3 * 0.08193124615156092},
      {"limited below", 9, -1e9, kNoisy - 3 * -0.009989220779440925, kHeavy - 3 * -0.016478177968825444,
       kTonal - 3 * 0.7016559979900704},
      {"infinite is limited", 0, -inf, kNoisy - 3 * -0.4297241448851808, kHeavy - 3 * -0.04174043374003876,
       kTonal - 3 * 0.029966583842296824},
      {"not a number counts 0", 2, std::nan(""), kNoisy, kHeavy, kTonal},
      {"one scale above the mean", 5, 0.013741910684608042 + 0.00505455000354441, kNoisy + 0.006321685957022661,
       kHeavy + 0.01042822744264885, kTonal - 0.4440435312315524},
      {"weighed in nothing", 13, 1e9, kNoisy, kHeavy, kTonal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = mean_measures();
    m[c.index] = c.value;
    const auto s = axes_from(m, std::nullopt);
    EXPECT_NEAR(*s.noisy_clean, c.noisy, 1e-12);
    EXPECT_NEAR(*s.heavy_light, c.heavy, 1e-12);
    EXPECT_NEAR(*s.tonal_dynamic, c.tonal, 1e-12);
    EXPECT_FALSE(s.dark_bright);
    EXPECT_FALSE(s.restless_steady);
  }
  EXPECT_EQ(axes_from(std::nullopt, std::nullopt), AxisScores{});
}

TEST(AxisModel, TheVectorScoresNeed768ValuesAndA768RowTable) {
  // A made-up table: only the first two components weigh, in opposite ways.
  std::vector<VectorAxisRow> table(768, VectorAxisRow{0.5, 2.0, 0, 0});
  table[0] = {0.5, 2.0, 1.0, 0.0};
  table[1] = {-1.0, 0.5, 0.0, -1.0};
  std::vector<float> vec(768, 3.0f);
  vec[1] = 0.0f;
  const auto [dark_bright, restless_steady] = detail::vector_axes(vec, table);
  ASSERT_TRUE(dark_bright && restless_steady);
  EXPECT_NEAR(*dark_bright, (3.0 - 0.5) / 2.0 * 1.0, 1e-12);
  EXPECT_NEAR(*restless_steady, (0.0 + 1.0) / 0.5 * -1.0, 1e-12);

  for (std::size_t n : {767u, 1024u, 0u}) {
    EXPECT_EQ(detail::vector_axes(std::vector<float>(n, 1.0f), table), std::pair(std::optional<double>(),
                                                                                   std::optional<double>()))
        << n;
  }
  EXPECT_FALSE(detail::vector_axes(vec, std::span(table).first(767)).first);
  // This build has no table of the audio model: the two scores stay absent
  // rather than made up.
  EXPECT_FALSE(axes_from(std::nullopt, vec).dark_bright);
}

TEST(AxisModel, TheVersionNamesModelMeasuresAndAudioModel) {
  EXPECT_EQ(axes_version(), "ax1/f2/mert-v1-95m@12af15f/int8-pc/v1");
}

class AnalysisStore : public testing::StoreTest {
 protected:
  void put_measures_blob(std::int64_t id, std::size_t bytes, std::string_view version = "f2") {
    std::vector<std::uint8_t> blob(bytes, 0);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
      const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(i / 8) + 0.5);
      for (int b = 0; b < 8; ++b) blob[i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    ASSERT_TRUE(store().db().execute(
        "INSERT OR REPLACE INTO track_axes (track_id, measures_version, measures) VALUES (?1, ?2, ?3)", id, version,
        sql::Blob(blob)));
  }
};

TEST_F(AnalysisStore, MeasuresAreReadBackOnlyAsFourteenWholeValues) {
  struct Case {
    std::size_t bytes;
    bool read;
  };
  for (auto [bytes, read] : {Case{112, true}, Case{115, true}, Case{119, true}, Case{120, false}, Case{104, false},
                             Case{0, false}}) {
    const auto id = add_track("/m/" + std::to_string(bytes), "tagged");
    put_measures_blob(id, bytes);
    const auto m = store().stored_measures(id).value();
    ASSERT_EQ(m.has_value(), read) << bytes;
    if (read) {
      EXPECT_EQ((*m)[13], 13.5);
    }
  }
  const auto old = add_track("/m/old", "tagged");
  put_measures_blob(old, 112, "f1");
  EXPECT_EQ(store().stored_measures(old).value(), std::nullopt);
  const auto null = add_track("/m/null", "tagged");
  ASSERT_TRUE(store().db().execute("INSERT INTO track_axes (track_id, measures_version) VALUES (?1, 'f2')", null));
  EXPECT_EQ(store().stored_measures(null).value(), std::nullopt);
  EXPECT_EQ(store().stored_measures(add_track("/m/none")).value(), std::nullopt);
}

TEST_F(AnalysisStore, StoredMeasuresAreScoredAtOnceAndStoringAVectorScoresAgain) {
  const auto id = add_track("/m/a", "tagged");
  auto m = mean_measures();
  m[4] = 1e9;
  ASSERT_TRUE(store().put_measures(id, m));
  EXPECT_EQ(store().stored_measures(id).value(), m);
  EXPECT_EQ(count("SELECT length(measures) FROM track_axes"), 112);

  const auto axes = store().track_axes().value();
  ASSERT_EQ(axes.size(), 1u);
  const auto expected = axes_from(m, std::nullopt);
  EXPECT_EQ(axes.at(id), (StoredAxisScores{static_cast<float>(*expected.noisy_clean),
                                           static_cast<float>(*expected.heavy_light),
                                           static_cast<float>(*expected.tonal_dynamic), std::nullopt, std::nullopt}));

  // Scores gone stale (an older model) come back when a vector is stored.
  ASSERT_TRUE(store().db().execute("UPDATE track_axes SET axes_version = 'ax0', noisy_clean = NULL"));
  EXPECT_THAT(store().track_axes().value(), IsEmpty());
  ASSERT_TRUE(store().put_embedding(id, kAxesAudioModelId, kAxesPreprocVersion, std::vector<float>(768, 0.5f), 1.0,
                                    "FP", 100));
  EXPECT_EQ(store().track_axes().value().at(id), axes.at(id));

  // New measures replace the old ones and their scores; nothing else of the row.
  ASSERT_TRUE(store().put_measures(id, mean_measures()));
  EXPECT_FLOAT_EQ(*store().track_axes().value().at(id).noisy_clean, -0.002137918261442693f);
}

TEST_F(AnalysisStore, ScoringAGoneTrackWritesNothing) {
  const auto id = add_track("/m/a", "tagged");
  ASSERT_TRUE(store().put_measures(id, mean_measures()));
  ASSERT_TRUE(store().db().execute("DELETE FROM tracks WHERE id = ?1", id));
  EXPECT_TRUE(store().refresh_axes(id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM track_axes"), 0);
  // A track with nothing to score gets no row either.
  const auto bare = add_track("/m/b", "tagged");
  EXPECT_TRUE(store().refresh_axes(bare));
  EXPECT_EQ(count("SELECT COUNT(*) FROM track_axes"), 0);
}

TEST_F(AnalysisStore, StaleScoresAreCaughtUpOnce) {
  const auto current = add_track("/m/current", "tagged");
  const auto stale = add_track("/m/stale", "tagged");
  const auto unscored = add_track("/m/unscored", "tagged");
  const auto old_measures = add_track("/m/old", "tagged");
  const auto with_vector = add_track("/m/vector", "tagged");
  add_track("/m/nothing", "tagged");
  for (auto id : {current, stale, with_vector}) ASSERT_TRUE(store().put_measures(id, mean_measures()));
  ASSERT_TRUE(store().put_embedding(with_vector, kAxesAudioModelId, kAxesPreprocVersion,
                                    std::vector<float>(768, 1.0f), 1.0, "FP", 100));
  ASSERT_TRUE(store().db().execute("UPDATE track_axes SET axes_version = 'ax0/f2/x/v1' WHERE track_id = ?1", stale));
  put_measures_blob(unscored, 112);
  put_measures_blob(old_measures, 112, "f1");
  // Nothing here can yield a score: never listed, so never listed again.
  const auto vector_only = add_track("/m/vector-only", "tagged");
  ASSERT_TRUE(store().put_embedding(vector_only, kAxesAudioModelId, kAxesPreprocVersion,
                                    std::vector<float>(768, 1.0f), 1.0, "FP", 100));
  const auto malformed = add_track("/m/malformed", "tagged");
  put_measures_blob(malformed, 104);

  EXPECT_EQ(store().refresh_stale_axes().value(), 2u);
  const auto axes = store().track_axes().value();
  EXPECT_TRUE(axes.contains(stale));
  EXPECT_TRUE(axes.contains(unscored));
  EXPECT_FALSE(axes.contains(old_measures));
  EXPECT_EQ(store().refresh_stale_axes().value(), 0u);
}

TEST_F(AnalysisStore, LoudnessIsCurrentOnlyForTheFileAsItIs) {
  const auto same = add_track("/m/same", "new", 10, 100);
  const auto resaved = add_track("/m/resaved", "error", 10, 100);
  const auto silent = add_track("/m/silent", "tagged", 10, 100);
  const auto remote = add_track("/m/remote", "remote", 10, 100);
  const auto unmeasured = add_track("/m/unmeasured", "tagged", 10, 100);
  ASSERT_TRUE(store().put_loudness(same, 10, 100, analysis::Loudness{-9.5f, -0.25f, 180.0f}));
  ASSERT_TRUE(store().put_loudness(resaved, 10, 99, analysis::Loudness{-8.0f, 0.0f, 30.0f}));
  ASSERT_TRUE(store().put_loudness(silent, 10, 100, std::nullopt));
  ASSERT_TRUE(store().put_loudness(remote, 10, 100, analysis::Loudness{-7.0f, std::nullopt, 3.0f}));
  ASSERT_TRUE(store().db().execute("UPDATE loudness SET version = 'l0' WHERE track_id = ?1", unmeasured));

  auto rows = store().loudness_rows().value();
  std::ranges::sort(rows, {}, &LoudnessRow::track_id);
  EXPECT_THAT(rows, ElementsAre(LoudnessRow{same, "/m/same", -9.5f, -0.25f, 180.0f},
                                LoudnessRow{silent, "/m/silent", std::nullopt, std::nullopt, 0.0f}));
  // New and failed tracks are measured for loudness too.
  EXPECT_THAT(ids_of(store().tracks_missing_loudness().value()), ElementsAre(resaved, unmeasured));
}

TEST_F(AnalysisStore, FeaturesAndMeasuresWaitForAVectorOrAListenableTrack) {
  const auto with_vec = add_track("/m/a", "tagged");
  const auto without_vec = add_track("/m/b", "tagged");
  const auto fresh = add_track("/m/c", "new");
  const auto failed = add_track("/m/d", "error");
  const auto missing = add_track("/m/e", "missing");
  const auto done = add_track("/m/f", "identified");
  const auto old = add_track("/m/g", "identified");
  for (auto id : {with_vec, fresh, failed, missing, done, old}) {
    ASSERT_TRUE(store().db().execute(
        "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec) VALUES (?1, 'any', 'v9', x'')", id));
  }
  ASSERT_TRUE(store().put_audio_features(done, analysis::SoundFeatures{-12.5f, 0.25f, std::nullopt, 3.0f}));
  ASSERT_TRUE(store().put_audio_features(old, analysis::SoundFeatures{}));
  ASSERT_TRUE(store().db().execute("UPDATE audio_features SET version = 'f0' WHERE track_id = ?1", old));
  ASSERT_TRUE(store().put_measures(done, mean_measures()));

  EXPECT_THAT(ids_of(store().tracks_missing_features().value()), ElementsAre(with_vec, old));
  EXPECT_THAT(ids_of(store().tracks_missing_measures().value()), ElementsAre(with_vec, without_vec, old));
  const auto features = store().audio_features().value();
  ASSERT_EQ(features.size(), 1u);
  const auto& f = features.at(done);
  EXPECT_EQ(f.loudness, -12.5f);
  EXPECT_EQ(f.quiet, 0.25f);
  EXPECT_EQ(f.tempo, std::nullopt);
  EXPECT_EQ(f.energy, 3.0f);
}

}  // namespace
}  // namespace tolvar::core::store

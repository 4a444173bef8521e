#include "core/store/measure_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <thread>

#include "core/analysis/decode.h"
#include "core/analysis/test_audio.h"
#include "core/models/device_benchmark.h"
#include "core/models/test_onnx.h"
#include "core/store/store.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

namespace audio = analysis::testing;
namespace onnx = models::testing;

class MeasureFileTest : public tolvar::testing::StoreTest {
 protected:
  std::filesystem::path song_file(const std::string& name, double seconds, std::uint32_t rate = 24000) {
    const auto path = dir() / name;
    audio::write_wav(path, audio::song(rate, seconds), rate, 1, audio::WavFormat::Pcm16);
    return path;
  }

  std::int64_t track_for(const std::filesystem::path& path, const std::string& status = "new") {
    return add_track(path.string(), status);
  }

  std::string row(std::int64_t id, const std::string& column) {
    return text("SELECT " + column + " FROM tracks WHERE id = " + std::to_string(id));
  }
  std::int64_t rows_of(const std::string& table, std::int64_t id) {
    return count("SELECT count(*) FROM " + table + " WHERE track_id = " + std::to_string(id));
  }
};

TEST_F(MeasureFileTest, SongGetsFingerprintFeaturesAndMeasures) {
  const auto path = song_file("song.wav", 12.0);
  const auto id = track_for(path, "error");
  ASSERT_TRUE(store().db().execute("UPDATE tracks SET error = 'earlier failure' WHERE id = ?1", id));

  auto r = measure_file(store(), id, path);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(row(id, "status"), "embedded");
  EXPECT_EQ(row(id, "error"), "NULL");
  EXPECT_NE(row(id, "fingerprint"), "NULL");
  EXPECT_NEAR(std::stod(row(id, "duration_s")), 12.0, 0.01);
  EXPECT_EQ(text("SELECT version FROM audio_features WHERE track_id = " + std::to_string(id)), "f1");
  auto measures = store().stored_measures(id);
  ASSERT_TRUE(measures) << measures.error().chain();
  EXPECT_TRUE(*measures);
}

TEST_F(MeasureFileTest, FileThatIsNoAudioKeepsTheDecodersMessage) {
  const auto path = dir() / "notes.mp3";
  std::ofstream(path) << "these are not the samples you are looking for";
  const auto id = track_for(path);
  auto r = measure_file(store(), id, path);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(row(id, "status"), "error");
  const auto decoded = analysis::probe_audio(path);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(row(id, "error"), decoded.error().chain());
  EXPECT_EQ(rows_of("audio_features", id), 0);
}

// A 1 KB file whose header says 1 Hz: refused with the decoder's reason
// instead of measuring for hours.
TEST_F(MeasureFileTest, AFileAtOneHertzIsAnErrorNotAHang) {
  const auto path = dir() / "slow.wav";
  audio::write_wav(path, std::vector<float>(250, 0.5f), 1, 1);
  const auto id = track_for(path);
  ASSERT_TRUE(measure_file(store(), id, path));
  EXPECT_EQ(row(id, "status"), "error");
  EXPECT_EQ(row(id, "error"), "sample rate of 1 Hz is below the 1000 Hz that can be analysed");
  EXPECT_EQ(rows_of("audio_features", id), 0);
}

TEST_F(MeasureFileTest, ShortSilenceIsStillFingerprinted) {
  const auto path = dir() / "silence.wav";
  audio::write_wav(path, std::vector<float>(12000, 0.0f), 24000, 1);
  const auto id = track_for(path);
  auto r = measure_file(store(), id, path);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(row(id, "status"), "embedded");
  EXPECT_NE(row(id, "fingerprint"), "NULL");
  EXPECT_EQ(rows_of("audio_features", id), 1);
}

TEST_F(MeasureFileTest, StoreErrorOnTheFingerprintStoresNothingElse) {
  const auto path = song_file("song.wav", 6.0);
  const auto id = track_for(path);
  ASSERT_TRUE(store().db().execute(
      "CREATE TRIGGER no_prints BEFORE UPDATE OF fingerprint ON tracks BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto r = measure_file(store(), id, path);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("refused"), std::string::npos) << r.error().chain();
  EXPECT_EQ(row(id, "status"), "new");
  EXPECT_EQ(rows_of("audio_features", id), 0);
  EXPECT_EQ(rows_of("track_axes", id), 0);
}

TEST_F(MeasureFileTest, TrackThatIsGoneIsNoError) {
  const auto path = song_file("song.wav", 6.0);
  const auto id = track_for(path);
  ::testing::internal::CaptureStderr();
  auto r = measure_file(store(), id + 1, path);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(row(id, "status"), "new");
  EXPECT_EQ(count("SELECT count(*) FROM tracks"), 1);
}

TEST_F(MeasureFileTest, FeaturesThatCantBeStoredArePrintedOnceAndMeasuresStillStored) {
  const auto id = add_track("/music/a.flac", "embedded");
  ASSERT_TRUE(store().db().execute(
      "CREATE TRIGGER no_features BEFORE INSERT ON audio_features BEGIN SELECT RAISE(ABORT, 'features refused'); END"));
  analysis::SoundFeatures features;
  features.loudness = -12.0f;
  AxisMeasureValues measures{};
  measures.fill(0.5);

  ::testing::internal::CaptureStderr();
  store().put_features(id, features, measures);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.rfind("tolvar: graph axes: track " + std::to_string(id) + ": features not stored (", 0), 0u)
      << printed;
  EXPECT_NE(printed.find("features refused"), std::string::npos) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;

  auto stored = store().stored_measures(id);
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(*stored, measures);

  // With the measures refused too, each failure has its line; without
  // measures only the features are tried.
  for (const char* when : {"INSERT", "UPDATE"}) {
    ASSERT_TRUE(store().db().execute(std::string("CREATE TRIGGER no_axes_") + when + " BEFORE " + when +
                                     " ON track_axes BEGIN SELECT RAISE(ABORT, 'axes refused'); END"));
  }
  ::testing::internal::CaptureStderr();
  store().put_features(id, features, measures);
  const std::string both = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(both.find("\ntolvar: graph axes: track " + std::to_string(id) + ": axis measures not stored ("),
            std::string::npos)
      << both;
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << both;

  ::testing::internal::CaptureStderr();
  store().put_features(id, features, std::nullopt);
  const std::string features_only = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(features_only.begin(), features_only.end(), '\n'), 1) << features_only;
}

// The whole road: a file analysed with the audio model, then stored the way
// the pipeline stores it.
class AnalyseFileTest : public MeasureFileTest {
 protected:
  AnalyseFileTest() {
    models::detail::reset_device_benchmark_for_test();
    onnx::write_layers_model(model_);
    vars_.set("TOLVAR_ORT_THREADS", "1");
  }
  ~AnalyseFileTest() override { models::detail::reset_device_benchmark_for_test(); }

  std::optional<models::AudioSession> session() {
    auto env = models::ort_environment();
    if (!env) {
      ADD_FAILURE() << env.error().chain();
      return std::nullopt;
    }
    env_ = *env;
    auto s = models::build_audio_session(env_, model_, {.threads = 1, .thread_manager = true}, vars_);
    if (!s) {
      ADD_FAILURE() << s.error().chain();
      return std::nullopt;
    }
    return std::move(*s);
  }

  // A benchmark of this machine that gives a share of 50 %.
  void cache_fast_benchmark() {
    const auto file = dir() / "listen-device.txt";
    const unsigned n = std::thread::hardware_concurrency();
    std::ofstream(file) << "device=cpu\ncpu_s=0.05\ngpu_s=\nadapter=\nadapter_name=\nkey="
                        << models::benchmark_key(n == 0 ? 1 : n, "0.1.0") << "\nmeasured_at=1\ntiming=CPU\t0.05\n";
    models::set_device_file(file, "0.1.0");
    ASSERT_EQ(models::device_share(models::device_benchmark(env_, model_, vars_)).share, 50);
  }

  // What the model must answer for the song heard at that share.
  models::AudioVec expected(const std::filesystem::path& path, double share, std::size_t* windows) {
    auto decoded = analysis::probe_audio(path);
    auto planned = models::decode_for_model(*decoded, share);
    *windows = planned->windows.size();
    models::AudioVec want{};
    for (const auto& w : planned->windows) {
      const float mean =
          static_cast<float>(std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size()));
      for (std::size_t j = 0; j < want.size(); ++j) want[j] += onnx::layers_value(4608 + j, mean);
    }
    for (float& v : want) v /= static_cast<float>(planned->windows.size());
    return want;
  }

  std::filesystem::path model_ = dir() / "model.onnx";
  base::MapEnv vars_;
  models::EnvHandle env_;
};

TEST_F(AnalyseFileTest, WholeFileIntoTheStore) {
  auto model = session();
  ASSERT_TRUE(model);
  const auto path = song_file("long.wav", 240.0);
  const auto id = track_for(path);

  struct Case {
    bool benchmark;
    std::size_t windows;
    double coverage;
  };
  // No benchmark held: the fewest windows (a quarter of the song would be 12).
  // A fast machine hears half the song.
  for (const Case c : {Case{false, 10, 1200000.0 / 5760000}, Case{true, 24, 0.5}}) {
    SCOPED_TRACE(c.benchmark ? "benchmark of 50 %" : "no benchmark");
    if (c.benchmark) cache_fast_benchmark();
    auto analysed = analyse_file(*model, path);
    ASSERT_TRUE(analysed) << analysed.error().chain();
    std::size_t windows = 0;
    const auto want = expected(path, c.benchmark ? 0.5 : 0.0, &windows);
    EXPECT_EQ(windows, c.windows);
    EXPECT_NEAR(analysed->coverage, c.coverage, 1e-3);
    for (std::size_t j = 0; j < want.size(); ++j) ASSERT_NEAR(analysed->embedding[j], want[j], 1e-4) << j;
    EXPECT_FALSE(analysed->fingerprint.encoded.empty());
    EXPECT_NEAR(analysed->fingerprint.duration_s, 240.0, 0.01);
    EXPECT_TRUE(analysed->measures);
    EXPECT_TRUE(analysed->features.loudness);
  }

  // Nothing was stored by the analysis; the caller stores what it found.
  EXPECT_EQ(row(id, "status"), "new");
  auto analysed = analyse_file(*model, path);
  ASSERT_TRUE(analysed) << analysed.error().chain();
  ASSERT_TRUE(store().put_embedding(id, models::kAudioModelId, models::kAudioPreprocVersion, analysed->embedding,
                                    analysed->coverage, analysed->fingerprint.encoded,
                                    analysed->fingerprint.duration_s));
  store().put_features(id, analysed->features, analysed->measures);

  EXPECT_EQ(row(id, "status"), "embedded");
  EXPECT_EQ(row(id, "fingerprint"), analysed->fingerprint.encoded);
  auto vec = store().audio_vec(id, models::kAudioModelId, models::kAudioPreprocVersion);
  ASSERT_TRUE(vec && *vec);
  EXPECT_TRUE(std::equal((*vec)->begin(), (*vec)->end(), analysed->embedding.begin(), analysed->embedding.end()));
  auto coverage = store().audio_coverage(id, models::kAudioModelId, models::kAudioPreprocVersion);
  ASSERT_TRUE(coverage && *coverage);
  EXPECT_DOUBLE_EQ(**coverage, 0.5);
  EXPECT_EQ(rows_of("audio_features", id), 1);
  auto measures = store().stored_measures(id);
  ASSERT_TRUE(measures && *measures);
  EXPECT_EQ(**measures, *analysed->measures);
}

TEST_F(AnalyseFileTest, FileThatIsNoAudioFails) {
  auto model = session();
  ASSERT_TRUE(model);
  const auto path = dir() / "notes.ogg";
  std::ofstream(path) << "not audio";
  EXPECT_FALSE(analyse_file(*model, path));
}

}  // namespace
}  // namespace tolvar::core::store

#include "meta/pipeline/listen_song.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "base/clock.h"
#include "core/models/device_benchmark.h"
#include "core/models/embed.h"
#include "core/models/test_onnx.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/pipeline/listening_queue.h"

namespace tolvar::meta::pipeline {
namespace {

using namespace std::chrono_literals;
using Kind = SongOutcome::Kind;

constexpr std::int64_t kFileTime = 1'700'000'000;

// Answers every song with one recording and the vector it is given; records
// the coverage it was asked at.
class FakeCache final : public SharedVectorCache {
 public:
  std::optional<SharedVector> answer;
  std::optional<double> asked_target, asked_min;
  int requests = 0;
  std::vector<std::vector<VectorChange>> pages;  // answered in turn; then nothing
  std::vector<std::int64_t> asked_since;

  std::string base_address() const override { return "http://127.0.0.1:9"; }
  std::pair<std::uint64_t, std::uint64_t> send_waiting_vectors(std::size_t) override { return {0, 0}; }
  QueueAsk ask_cache_for_queue(core::store::Store&, const std::vector<std::int64_t>&, double) override { return {}; }

  base::Result<std::vector<VectorChange>> vectors_since(std::string_view, std::string_view, std::int64_t since,
                                                        std::size_t limit) override {
    EXPECT_EQ(limit, 1000u);
    asked_since.push_back(since);
    if (asked_since.size() > pages.size()) return std::vector<VectorChange>{};
    return pages[asked_since.size() - 1];
  }

  base::Result<std::optional<std::string>> cache_recording_for(core::store::Store&, std::int64_t,
                                                               double target) override {
    asked_target = target;
    return std::optional<std::string>("aaaaaaaa-1111-2222-3333-bbbbbbbbbbbb");
  }
  base::Result<std::optional<SharedVector>> vectors_for_recording(std::string_view, std::string_view model,
                                                                  std::string_view preproc, double min) override {
    ++requests;
    asked_min = min;
    EXPECT_EQ(model, core::models::kAudioModelId);
    EXPECT_EQ(preproc, "v1");
    return answer;
  }
};

class ListenSongTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::models::detail::reset_device_benchmark_for_test();
    reset_listening_queue();
    auto s = core::store::Store::open(dir_ / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    std::filesystem::create_directories(dir_ / "models");
    core::models::testing::write_layers_model(dir_ / "models" / std::string(core::models::kAudioModelFile));
    auto env = core::models::ort_environment();
    ASSERT_TRUE(env) << env.error().chain();
    env_ = *env;
    ctx_.store = &*store_;
    ctx_.models = dir_ / "models";
    set_thread_override(ctx_, true, 1);
    song_ = dir_ / "song.flac";
    const std::string make = "sox -n -r 24000 -c 1 '" + song_.string() + "' synth 12 sine 440 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const timespec times[2] = {{kFileTime, 0}, {kFileTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, song_.c_str(), times, 0), 0);
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kFileTime + 60)));
  }
  void TearDown() override {
    core::models::detail::reset_device_benchmark_for_test();
    reset_listening_queue();
  }

  std::int64_t add(std::int64_t size_delta = 0) {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(song_)) + size_delta;
    EXPECT_TRUE(store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, ?2, ?3, "
        "'unidentified', 'AQAD', 12)",
        song_.string(), size, kFileTime));
    return store_->db().last_insert_rowid();
  }
  std::string source(std::int64_t id) { return store_->audio_vec_source(id).value_or(std::nullopt).value_or("-"); }
  ListenRow row(std::int64_t id, std::int64_t size_delta = 0) {
    return {id, song_.string(), static_cast<std::int64_t>(std::filesystem::file_size(song_)) + size_delta, kFileTime,
            "unidentified"};
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  core::models::EnvHandle env_;
  ListenCtx ctx_;
  std::filesystem::path song_;
  base::FakeClock clock_;
  base::ScopedClock installed_{clock_};
};

TEST_F(ListenSongTest, HeardHereWithoutACacheClient) {
  const auto id = add();
  const auto out = listen_one_song(ctx_, env_, id);
  ASSERT_EQ(out.kind, Kind::Done) << (out.error ? out.error->chain() : "");
  EXPECT_TRUE(out.stored);
  EXPECT_FALSE(out.from_cache);
  EXPECT_EQ(source(id), "local");
  EXPECT_TRUE(ctx_.session);
  EXPECT_EQ(ctx_.last_use, clock_.steady_now());
}

TEST_F(ListenSongTest, SharedVectorsAreTakenOnlyWhenWholeAndFinite) {
  std::vector<float> nan_vec(768, 0.5f);
  nan_vec[300] = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<SharedVector> answer;
    bool from_cache;
    std::string source;
  };
  const Case cases[] = {
      {"768 finite values", SharedVector{std::vector<float>(768, 0.25f), 60}, true, "server"},
      {"767 values", SharedVector{std::vector<float>(767, 0.25f), 60}, false, "local"},
      {"a NaN", SharedVector{nan_vec, 60}, false, "local"},
      {"nothing", std::nullopt, false, "local"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    const auto id = add();
    auto cache = std::make_shared<FakeCache>();
    cache->answer = c.answer;
    ctx_.cache = cache;
    const auto out = listen_one_song(ctx_, env_, id);
    ASSERT_EQ(out.kind, Kind::Done) << c.what;
    EXPECT_TRUE(out.stored) << c.what;
    EXPECT_EQ(out.from_cache, c.from_cache) << c.what;
    EXPECT_EQ(source(id), c.source) << c.what;
    EXPECT_EQ(cache->requests, 1) << c.what;
    EXPECT_EQ(cache->asked_min, 25.0) << c.what;  // no benchmark measured: a quarter of each song
  }
  const auto id = store_->db().query_one<std::int64_t>("SELECT id FROM tracks").value_or(0);
  EXPECT_NEAR(store_->audio_coverage(id, core::models::kAudioModelId, "v1").value_or(0).value_or(0), 1.0, 1e-9);
}

TEST_F(ListenSongTest, ASlowMachineAsksTheCacheForAnyCoverageButHearsAQuarter) {
  const auto file = dir_ / "listen-device.txt";
  const unsigned n = std::thread::hardware_concurrency();
  std::ofstream(file) << "device=cpu\ncpu_s=0.9\ngpu_s=\nadapter=\nadapter_name=\nkey="
                      << core::models::benchmark_key(n == 0 ? 1 : n, "0.1.0") << "\nmeasured_at=1\ntiming=CPU\t0.9\n";
  core::models::set_device_file(file, "0.1.0");
  ASSERT_TRUE(core::models::device_share(core::models::device_benchmark(env_, ctx_.models / "x.onnx")).slow);
  const auto id = add();
  auto cache = std::make_shared<FakeCache>();
  ctx_.cache = cache;
  const auto out = listen_one_song(ctx_, env_, id);
  ASSERT_EQ(out.kind, Kind::Done);
  EXPECT_EQ(cache->asked_target, 0.0);
  EXPECT_EQ(cache->asked_min, 0.0);
  EXPECT_EQ(source(id), "local");
}

TEST_F(ListenSongTest, FilesBeingWrittenOrChangedArePutAside) {
  const auto id = add();
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(kFileTime + 5)));
  auto out = listen_one_song(ctx_, env_, id);
  EXPECT_EQ(out.kind, Kind::PutAside);
  EXPECT_TRUE(queue_deferred(id));
  EXPECT_FALSE(queue_skipped(row(id)));
  clock_.advance(10s);
  EXPECT_FALSE(queue_deferred(id));
  EXPECT_EQ(listen_one_song(ctx_, env_, id).kind, Kind::Done);

  ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
  const auto changed = add(-1);  // the library knows another size
  out = listen_one_song(ctx_, env_, changed);
  EXPECT_EQ(out.kind, Kind::PutAside);
  EXPECT_TRUE(queue_skipped(row(changed, -1)));
  EXPECT_EQ(source(changed), "-");
}

TEST_F(ListenSongTest, FailuresPutTheFileVersionAside) {
  ASSERT_TRUE(store_->db().execute(
      "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES ('/nowhere/x.flac', 5, 6, "
      "'unidentified', 'AQAD', 12)"));
  const auto id = store_->db().last_insert_rowid();
  const auto out = listen_one_song(ctx_, env_, id);
  ASSERT_EQ(out.kind, Kind::Failed);
  EXPECT_TRUE(queue_skipped({id, "/nowhere/x.flac", 5, 6, "unidentified"}));
  EXPECT_EQ(listen_one_song(ctx_, env_, 9999).kind, Kind::Failed);  // no such song
}

TEST_F(ListenSongTest, SessionFollowsThreadsAndQuiet) {
  const auto id = add();
  ASSERT_EQ(listen_one_song(ctx_, env_, id).kind, Kind::Done);
  ASSERT_TRUE(ctx_.session);
  set_thread_override(ctx_, true, 1);  // unchanged: kept
  EXPECT_TRUE(ctx_.session);
  set_thread_override(ctx_, true, 2);
  EXPECT_FALSE(ctx_.session);
  EXPECT_EQ(ctx_.thread_override, 2u);
  set_thread_override(ctx_, false, 2);
  EXPECT_FALSE(ctx_.thread_override);
  set_thread_override(ctx_, true, 1);

  ASSERT_TRUE(store_->db().execute("DELETE FROM audio_vec"));
  ASSERT_EQ(listen_one_song(ctx_, env_, id).kind, Kind::Done);
  EXPECT_FALSE(release_if_quiet(ctx_, 120s));
  clock_.advance(119s);
  EXPECT_FALSE(release_if_quiet(ctx_, 120s));
  clock_.advance(1s);
  EXPECT_TRUE(release_if_quiet(ctx_, 120s));
  EXPECT_FALSE(ctx_.session);
  EXPECT_FALSE(release_if_quiet(ctx_, 0s));

  const std::pair<const char*, std::int64_t> quiet[] = {{"0", 0}, {"+30", 30}, {"45", 45}, {"-1", 120},
                                                        {"x", 120}, {"", 120}};
  for (const auto& [text, secs] : quiet) {
    base::MapEnv vars;
    vars.set("TOLVAR_MODEL_QUIET_S", text);
    EXPECT_EQ(model_quiet_secs(vars).count(), secs) << text;
  }
  EXPECT_EQ(model_quiet_secs(base::MapEnv{}).count(), 120);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

namespace tolvar::meta::pipeline {
namespace {

class PullTest : public ListenSongTest {
 protected:
  std::int64_t song_with(const std::string& mbid, std::optional<double> coverage) {
    const auto id = add();
    EXPECT_TRUE(store_->db().execute("UPDATE tracks SET mb_recording_id = ?1 WHERE id = ?2", mbid, id));
    if (coverage) {
      EXPECT_TRUE(store_->db().execute(
          "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec, source, coverage, cache_status)"
          " VALUES (?1, ?2, 'v1', zeroblob(3072), 'local', ?3, 'local')",
          id, core::models::kAudioModelId, *coverage));
    }
    return id;
  }
  std::string mbid(char c) { return std::string(8, c) + "-1111-2222-3333-" + std::string(12, c); }
};

TEST_F(PullTest, BetterCoveredVectorsReplaceThinnerOnes) {
  struct Case {
    std::optional<double> stored;
    bool replaced;
  };
  const Case cases[] = {{0.35, true}, {0.40, false}, {0.399999999, false}, {std::nullopt, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    const auto id = song_with(mbid('a'), c.stored);
    auto cache = std::make_shared<FakeCache>();
    cache->answer = SharedVector{std::vector<float>(768, 0.5f), 40};
    cache->pages = {{{mbid('a'), 40, 77}}};
    ctx_.cache = cache;
    const auto pulled = pull_better_vectors(ctx_, 5);
    EXPECT_EQ(pulled.since, 77);
    EXPECT_EQ(pulled.track_ids, c.replaced ? std::vector<std::int64_t>{id} : std::vector<std::int64_t>{})
        << c.stored.value_or(-1);
    EXPECT_EQ(cache->requests, c.replaced ? 1 : 0);  // asked only when a song would gain
  }
}

TEST_F(PullTest, PagesMarksAndRefusedVectors) {
  song_with(mbid('a'), 0.1);
  auto cache = std::make_shared<FakeCache>();
  cache->answer = SharedVector{std::vector<float>(769, 0.5f), 50};
  // A full page whose newest mark equals the one asked with: no second ask.
  cache->pages = {std::vector<VectorChange>(1000, VectorChange{mbid('a'), 50, 9})};
  ctx_.cache = cache;
  auto pulled = pull_better_vectors(ctx_, 9);
  EXPECT_TRUE(pulled.track_ids.empty());  // 769 values: not taken
  EXPECT_EQ(pulled.since, 9);
  EXPECT_EQ(cache->asked_since, (std::vector<std::int64_t>{9}));

  // A full page that moves the mark is followed by the next page from there.
  cache = std::make_shared<FakeCache>();
  std::vector<VectorChange> page(1000, VectorChange{mbid('z'), 50, 10});
  page.back().updated_at = 20;
  cache->pages = {page};
  ctx_.cache = cache;
  pulled = pull_better_vectors(ctx_, 9);
  EXPECT_EQ(cache->asked_since, (std::vector<std::int64_t>{9, 20}));
  EXPECT_EQ(pulled.since, 20);

  ctx_.cache = nullptr;  // no client: the mark comes back as given
  EXPECT_EQ(pull_better_vectors(ctx_, 42).since, 42);
  ctx_.cache = std::make_shared<NoSharedCache>();
  EXPECT_EQ(pull_better_vectors(ctx_, 42).since, 42);
}

}  // namespace
}  // namespace tolvar::meta::pipeline

#include "engine/listening/listen_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "core/models/device_benchmark.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "engine/listening/listen_stop.h"
#include "engine/listening/listen_ctx.h"
#include "meta/pipeline/listen_song.h"
#include "meta/pipeline/listening_queue.h"

namespace tolvar::engine::listening {
namespace {

using namespace std::chrono_literals;

// The statuses the pass reports, for a test to wait on.
class StatusLog {
 public:
  void add(const ListenStatus& s) {
    std::lock_guard lock(mutex_);
    seen_.push_back(s);
    changed_.notify_all();
  }
  // Waits (boundedly) for a status that satisfies `pred`.
  template <class Pred>
  std::optional<ListenStatus> wait_for(Pred pred) {
    std::unique_lock lock(mutex_);
    std::optional<ListenStatus> found;
    changed_.wait_for(lock, 60s, [&] {
      for (const auto& s : seen_) {
        if (pred(s)) {
          found = s;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<ListenStatus> all() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ListenStatus> seen_;
};

class ListenPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_listen_control_for_test();
    meta::pipeline::reset_listening_queue();
    core::models::detail::reset_device_benchmark_for_test();
    vars_.set("TOLVAR_LISTEN_DELAY_S", "0");
    auto s = core::store::Store::open(dir_ / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
  }
  void TearDown() override {
    stop();
    detail::reset_listen_control_for_test();
    meta::pipeline::reset_listening_queue();
  }

  // Songs whose files don't exist: each fails quickly and is put aside.
  void add_songs(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(store_->db().execute(
          "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s) VALUES (?1, 1, 1, 'unidentified', "
          "'AQAD', 240)",
          (dir_ / ("missing-" + std::to_string(i) + ".flac")).string()));
    }
  }

  void start() {
    inputs_.library = dir_ / "library.db";
    inputs_.models = dir_ / "models";
    inputs_.data = dir_.path();
    inputs_.status = [this](const ListenStatus& s) { log_.add(s); };
    inputs_.vars = &vars_;
    thread_ = std::jthread([this] { result_ = listen_pass(inputs_); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    stop_listen_pass();
    thread_.join();
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  base::MapEnv vars_;
  ListenPassInputs inputs_;
  StatusLog log_;
  std::optional<base::Result<void>> result_;
  std::jthread thread_;
};

// A shared cache that delivers one song's vector and says it will; every
// other song it knows nothing about.
class OneSongCache final : public meta::pipeline::SharedVectorCache {
 public:
  std::int64_t delivers = 0;
  std::vector<std::vector<std::int64_t>> asks;

  std::string base_address() const override { return "http://127.0.0.1:9"; }
  std::pair<std::uint64_t, std::uint64_t> send_waiting_vectors(std::size_t) override { return {0, 0}; }
  meta::pipeline::QueueAsk ask_cache_for_queue(core::store::Store&, const std::vector<std::int64_t>& ids,
                                               double) override {
    asks.push_back(ids);
    meta::pipeline::QueueAsk got;
    got.asked.insert(ids.begin(), ids.end());
    if (std::ranges::find(ids, delivers) != ids.end()) got.pulled.insert(delivers);
    return got;
  }
  base::Result<std::vector<meta::pipeline::VectorChange>> vectors_since(std::string_view, std::string_view,
                                                                        std::int64_t, std::size_t) override {
    return std::vector<meta::pipeline::VectorChange>{};
  }
  base::Result<std::optional<std::string>> cache_recording_for(core::store::Store&, std::int64_t id,
                                                               double) override {
    if (id != delivers) return std::optional<std::string>();
    return std::optional<std::string>("3f1c2b4a-0000-4000-8000-000000000001");
  }
  base::Result<std::optional<meta::pipeline::SharedVector>> vectors_for_recording(std::string_view,
                                                                                  std::string_view,
                                                                                  std::string_view,
                                                                                  double) override {
    return std::optional<meta::pipeline::SharedVector>(meta::pipeline::SharedVector{std::vector<float>(768, 0.5f), 60});
  }
};

bool is_asking(const ListenStatus& s) { return std::holds_alternative<ListenAsking>(s); }
bool is_listening(const ListenStatus& s) { return std::holds_alternative<ListenListening>(s); }
bool is_paused(const ListenStatus& s) { return std::holds_alternative<ListenPaused>(s); }

TEST_F(ListenPassTest, AHundredSongsStartWithoutAsking) {
  add_songs(100);
  start();
  const auto first = log_.wait_for([](const ListenStatus&) { return true; });
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_listening(*first));
  stop();
  ASSERT_TRUE(result_ && *result_);
}

TEST_F(ListenPassTest, AskingNotNowAndReEmbedAll) {
  add_songs(101);
  start();
  const auto asked = log_.wait_for(is_asking);
  ASSERT_TRUE(asked);
  EXPECT_EQ(std::get<ListenAsking>(*asked), (ListenAsking{101, 303.0}));
  EXPECT_EQ(log_.all().size(), 1u);

  record_listen_answer(false);
  const auto paused = log_.wait_for(is_paused);
  ASSERT_TRUE(paused);
  EXPECT_EQ(std::get<ListenPaused>(*paused).count, 101u);

  // One song with a thin vector: Re-embed all marks it and the pass goes on.
  const auto id = store_->db().query_one<std::int64_t>("SELECT min(id) FROM tracks").value_or(0);
  ASSERT_TRUE(store_->db().execute(
      "INSERT INTO audio_vec (track_id, model_id, preproc_version, vec, source, coverage, cache_status)"
      " VALUES (?1, 'mert-v1-95m@12af15f/int8-pc', 'v1', zeroblob(3072), 'local', 0.1, 'local')",
      id));
  auto marked = relisten_all(dir_ / "library.db");
  ASSERT_TRUE(marked) << marked.error().chain();
  EXPECT_EQ(*marked, 1u);
  EXPECT_EQ(listen_answer(), kAnswerStart);
  EXPECT_TRUE(log_.wait_for(is_listening));
  stop();
  ASSERT_TRUE(result_ && *result_);
}

TEST_F(ListenPassTest, PausedModeHoldsThePass) {
  add_songs(3);
  set_listen_mode(2);
  start();
  const auto paused = log_.wait_for(is_paused);
  ASSERT_TRUE(paused);
  EXPECT_EQ(std::get<ListenPaused>(*paused).count, 3u);
  set_listen_mode(0);
  wake_listen_pass();
  EXPECT_TRUE(log_.wait_for(is_listening));
}

// Each wait ends at the stop: the start delay, asking, holding and idling.
TEST_F(ListenPassTest, AStopEndsEveryWait) {
  struct Case {
    const char* what;
    int songs;
    std::string delay;
    std::function<bool(const ListenStatus&)> reached;
  };
  const Case cases[] = {
      {"start delay", 0, "3600", nullptr},
      {"asking", 500, "0", is_asking},
      {"holding", 500, "0", nullptr},
      {"idle", 0, "0", nullptr},
  };
  for (const Case& c : cases) {
    detail::reset_listen_control_for_test();
    ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
    add_songs(c.songs);
    vars_.set("TOLVAR_LISTEN_DELAY_S", c.delay);
    if (std::string(c.what) == "holding") record_listen_answer(false);
    start();
    if (c.reached) ASSERT_TRUE(log_.wait_for(c.reached)) << c.what;
    stop();  // joins: a wait that ignored the stop would hang here
    ASSERT_TRUE(result_ && *result_) << c.what;
  }
}

// One of three songs comes from the shared cache: it is asked about once per
// run, shown as fetched, stored as the cache's and never handed to be placed;
// the others are counted as this machine's work.
TEST_F(ListenPassTest, ASongFromTheSharedCache) {
  add_songs(3);
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(store_->db()
                      .query_one<std::int64_t>("SELECT id FROM tracks WHERE path = ?1",
                                               (dir_ / ("missing-" + std::to_string(i) + ".flac")).string())
                      .value_or(0));
  }
  auto cache = std::make_shared<OneSongCache>();
  cache->delivers = ids[0];
  inputs_.make_ctx = [&](core::store::Store& store) -> base::Result<meta::pipeline::ListenCtx> {
    meta::pipeline::ListenCtx ctx;
    ctx.store = &store;
    ctx.models = dir_ / "models";
    ctx.cache = cache;
    return ctx;
  };
  std::vector<std::int64_t> placed;
  std::mutex placed_lock;
  inputs_.placed = [&](std::vector<std::int64_t> batch) {
    std::lock_guard lock(placed_lock);
    placed.insert(placed.end(), batch.begin(), batch.end());
  };
  start();
  // Idle is only reported after another status.
  ASSERT_TRUE(log_.wait_for([](const ListenStatus& s) { return std::holds_alternative<ListenIdle>(s); }));
  stop();
  ASSERT_TRUE(result_ && *result_);

  ASSERT_EQ(cache->asks.size(), 1u);
  EXPECT_EQ(cache->asks[0].size(), 3u);
  const std::vector<ListenStatus> expected = {
      // The delivered song: the cache's progress, two songs left to hear here.
      ListenListening{false, true, 0, 1, 2, 6.0},
      ListenListening{false, true, 1, 1, 2, 6.0},
      // The other two (their files are gone): this machine's side.
      ListenListening{false, false, 0, 2, 2, 6.0},
      ListenListening{false, false, 1, 2, 1, 3.0},  // the last song's status before it is the same: not repeated
      ListenListening{false, false, 2, 2, 0, 0.0},
      ListenIdle{},
  };
  EXPECT_EQ(log_.all(), expected);
  EXPECT_EQ(store_->audio_vec_source(ids[0]).value_or(std::nullopt), "server");
  std::lock_guard lock(placed_lock);
  EXPECT_TRUE(placed.empty());
}

TEST(UploadSchedule, BacksOffWhileTheCacheTakesTooFew) {
  using std::chrono::seconds;
  const std::chrono::steady_clock::time_point t0{};
  UploadSchedule upload(t0);
  EXPECT_FALSE(upload.due(t0 + seconds(59)));
  EXPECT_TRUE(upload.due(t0 + seconds(60)));
  struct Step {
    std::uint64_t sent, waiting;
    seconds next_after;
  };
  const Step steps[] = {
      {0, 10, seconds(600)},  {3, 10, seconds(1200)}, {0, 10, seconds(2400)}, {0, 10, seconds(3600)},
      {0, 10, seconds(3600)}, {50, 50, seconds(5)},   {49, 49, seconds(300)}, {0, 1, seconds(600)},
      {0, 0, seconds(300)},
  };
  auto now = t0;
  for (const Step& step : steps) {
    upload.after(now, step.sent, step.waiting);
    EXPECT_EQ(upload.next() - now, step.next_after) << step.sent << " of " << step.waiting;
    now = upload.next();
  }
}

TEST(DevicePick, OneLineForTheLog) {
  core::models::DeviceBenchmark b;
  b.cpu_s = 0.9;
  b.timings = {{"CPU", 0.9}};
  b.key = "| 8 threads | build 1.0 | pick v2";
  b.measured_at = 1'800'000'000;
  EXPECT_EQ(device_pick_text(b),
            "listening on CPU (CPU 0.900 s/window; DirectML includes rest breaks) · coverage tier 25 % (slow: server "
            "vectors first) · measured 2027-01-15 08:00 UTC on | 8 threads | build 1.0 | pick v2");
  b.cpu_s = 0.05;
  b.timings = {{"CPU", 0.05}, {"GPU", std::nullopt}};
  EXPECT_EQ(device_pick_text(b),
            "listening on CPU (CPU 0.050 s/window, GPU not measured; DirectML includes rest breaks) · coverage tier "
            "50 % · measured 2027-01-15 08:00 UTC on | 8 threads | build 1.0 | pick v2");
}

TEST(SinceMark, ReadFromTheDataFolder) {
  tolvar::testing::TempDir dir;
  EXPECT_EQ(read_since_mark(dir.path()), 0);  // missing
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1234", 1234}, {" 77\n", 77}, {"+5", 5}, {"-9", -9}, {"abc", 0}, {"", 0}, {"12x", 0},
      {"99999999999999999999", 0}};
  for (const auto& [text, mark] : cases) {
    std::ofstream(dir / "vectors-since.txt") << text;
    EXPECT_EQ(read_since_mark(dir.path()), mark) << text;
  }
}

TEST(PlacedBatch, TwentySongsOrFifteenSeconds) {
  const std::chrono::steady_clock::time_point t0{};
  PlacedBatch batch(t0);
  for (int i = 0; i < 19; ++i) {
    batch.add(i);
    EXPECT_FALSE(batch.due(t0 + 14s)) << i;
  }
  batch.add(19);
  const auto twenty = batch.due(t0 + 14s);
  ASSERT_TRUE(twenty);
  EXPECT_EQ(twenty->size(), 20u);

  batch.add(20);
  EXPECT_FALSE(batch.due(t0 + 14s));
  const auto late = batch.due(t0 + 15s);
  ASSERT_TRUE(late);
  EXPECT_EQ(*late, (std::vector<std::int64_t>{20}));
  EXPECT_FALSE(batch.due(t0 + 31s));  // nothing held; the timer restarts anyway
  batch.add(21);
  EXPECT_FALSE(batch.due(t0 + 45s));  // 14 s after that restart
  EXPECT_TRUE(batch.take_all(t0 + 45s));
  EXPECT_FALSE(batch.take_all(t0 + 46s));
}

}  // namespace
}  // namespace tolvar::engine::listening

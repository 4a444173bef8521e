#include "ui/shell/cover_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "base/clock.h"

namespace tolvar::ui {
namespace {

using meta::covers::Pixels;
using namespace std::chrono_literals;

TEST(ParseCoverUrl, AddressTable) {
  struct Case {
    const char* path;
    const char* query;
    std::optional<CoverUrl> want;
  } cases[] = {
      {"///00000000000000ff-3", "s=100", CoverUrl{255, 3, 100, 0}},
      {"/ff", "", CoverUrl{255, 0, 300, 0}},
      {"/ff-x", "", CoverUrl{255, 0, 300, 0}},
      {"/ff-3-9", "", CoverUrl{255, 3, 300, 0}},
      {"/FF-+7", "", CoverUrl{255, 7, 300, 0}},
      {"/+ff-", "", CoverUrl{255, 0, 300, 0}},
      {"/0000000000000000000000ffffffffffffffff", "", CoverUrl{UINT64_MAX, 0, 300, 0}},
      {"/ff-99999999999999999999", "", CoverUrl{255, 0, 300, 0}},
      {"/-3", "", std::nullopt},
      {"/+", "", std::nullopt},
      {"/xyz", "", std::nullopt},
      {"/", "", std::nullopt},
      {"/1ffffffffffffffff", "", std::nullopt},
      {"/avatar/", "", std::nullopt},
      {"/ff", "s=10", CoverUrl{255, 0, 64, 0}},
      {"/ff", "s=5000", CoverUrl{255, 0, 800, 0}},
      {"/ff", "s=", CoverUrl{255, 0, 300, 0}},
      {"/ff", "s=+", CoverUrl{255, 0, 300, 0}},
      {"/ff", "s=+500", CoverUrl{255, 0, 500, 0}},
      {"/ff", "s=99999999999", CoverUrl{255, 0, 300, 0}},
      {"/ff", "s=12px", CoverUrl{255, 0, 300, 0}},
      {"/ff", "x=1&s=450&s=150", CoverUrl{255, 0, 450, 0}},
      {"/ff", "v=ground&s=500", CoverUrl{255, 0, 0, 1}},
      {"/ff", "s=500&v=ground", CoverUrl{255, 0, 0, 1}},
      {"/ff", "v=blur&v=ground", CoverUrl{255, 0, 300, 0}},
      {"/ff", "v=ground2", CoverUrl{255, 0, 300, 0}},
      {"/ff", "v=%67round", CoverUrl{255, 0, 300, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cover_url(c.path, c.query), c.want) << c.path << "?" << c.query;
  }
}

// The answers a test's requests got, in arrival order.
class Answers {
 public:
  CoverResponder responder(std::string tag = "") {
    return [this, tag](CoverResponse r) {
      std::lock_guard lock(lock_);
      got_.emplace_back(tag, std::move(r));
      changed_.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(lock_);
    return got_.size();
  }
  // Waits (boundedly) for the n-th answer to arrive.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 60s, [&] { return got_.size() >= n; });
  }
  std::pair<std::string, CoverResponse> at(std::size_t i) {
    std::lock_guard lock(lock_);
    return got_.at(i);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, CoverResponse>> got_;
};

Pixels solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Pixels p{w, h, {}};
  p.rgba.reserve(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, 255});
  return p;
}

std::string jpeg_of(const Pixels& p) { return *meta::covers::encode_jpeg_rgba(p.rgba, p.width, p.height, 90); }

Pixels decoded(const std::string& bytes) { return *meta::covers::decode_image(meta::covers::byte_span(bytes)); }

// Keys below 100 have a picture (key × 10 wide, half as high); others none.
class CoverServerTest : public ::testing::Test {
 protected:
  CoverServerTest() : scoped_(clock_) {
    register_cover_resolver(*registry_, [this](std::uint64_t key) -> std::optional<CoverRef> {
      ++resolved_;
      if (key >= 100) return std::nullopt;
      return CoverRef{std::to_string(key), {}};
    });
    sources_.lookup = [this](const CoverRef& ref) -> std::optional<std::string> {
      ++looked_up_;
      const auto key = std::stoul(*ref.file);
      return jpeg_of(solid(static_cast<std::uint32_t>(key * 10), static_cast<std::uint32_t>(key * 5), 200, 120, 40));
    };
    sources_.avatar = [] { return std::optional<Pixels>(solid(3, 2, 1, 2, 3)); };
  }
  ~CoverServerTest() override {
    for (auto& s : started_) s->stop_workers();
  }
  std::shared_ptr<CoverServer> start(std::size_t limit = kCoverCacheBytes) {
    if (limit == kCoverCacheBytes) {
      started_.push_back(cover_server_start(registry_, sources_));
    } else {
      // Same workers, smaller cache.
      auto server = std::make_shared<CoverServer>(registry_, sources_, limit);
      for (int i = 0; i < 2; ++i) threads_.emplace_back([server] { cover_worker(*server); });
      started_.push_back(server);
    }
    return started_.back();
  }
  void TearDown() override {
    for (auto& s : started_) s->stop_workers();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  base::FakeClock clock_;
  base::ScopedClock scoped_;
  std::shared_ptr<CoverResolvers> registry_ = std::make_shared<CoverResolvers>();
  CoverSources sources_;
  std::atomic<int> resolved_{0};
  std::atomic<int> looked_up_{0};
  std::vector<std::shared_ptr<CoverServer>> started_;
  std::vector<std::thread> threads_;
};

TEST_F(CoverServerTest, PictureThenCacheHitOnTheHandlersThread) {
  auto server = start();
  Answers answers;
  serve_cover_request(server, "/0000000000000050-0", "s=150", answers.responder());
  ASSERT_TRUE(answers.wait_for(1));
  const CoverResponse first = answers.at(0).second;
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "image/jpeg");
  EXPECT_EQ(first.cache_control, "max-age=31536000, immutable");
  const Pixels p = decoded(first.body);
  EXPECT_EQ(p.width, 150u);  // 500 × 250 into 150
  EXPECT_EQ(p.height, 75u);
  EXPECT_NEAR(p.rgba[0], 200, 6);

  // A hit is answered before the handler returns, without a worker.
  serve_cover_request(server, "/50-0", "s=150", answers.responder());
  EXPECT_EQ(answers.count(), 2u);
  EXPECT_EQ(answers.at(1).second, first);
  EXPECT_EQ(looked_up_.load(), 1);
  // Another size or generation is another picture.
  serve_cover_request(server, "/50-1", "s=150", answers.responder());
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(looked_up_.load(), 2);

  // A picture smaller than asked is not enlarged.
  serve_cover_request(server, "/5", "s=800", answers.responder());
  ASSERT_TRUE(answers.wait_for(4));
  const Pixels small = decoded(answers.at(3).second.body);
  EXPECT_EQ(small.width, 50u);
  EXPECT_EQ(small.height, 25u);

  clear_cover_cache(*server);
  EXPECT_EQ(server->cached_bytes(), 0u);
  serve_cover_request(server, "/50-0", "s=150", answers.responder());
  ASSERT_TRUE(answers.wait_for(5));
  EXPECT_EQ(looked_up_.load(), 4);  // resolved again
}

TEST_F(CoverServerTest, FailuresAreHeldForThirtySeconds) {
  auto server = start();
  Answers answers;
  serve_cover_request(server, "/ff", "", answers.responder());
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_EQ(answers.at(0).second, CoverResponse{});
  EXPECT_EQ(resolved_.load(), 1);
  clock_.advance(29s);
  serve_cover_request(server, "/ff", "", answers.responder());
  EXPECT_EQ(answers.count(), 2u);  // at once, from the mark
  EXPECT_EQ(answers.at(1).second.status, 404);
  EXPECT_EQ(resolved_.load(), 1);
  clock_.advance(1s);
  serve_cover_request(server, "/ff", "", answers.responder());
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(answers.at(2).second.status, 404);
  EXPECT_EQ(resolved_.load(), 2);
  // A rejected address is answered at once, no resolver asked.
  serve_cover_request(server, "/xyz", "", answers.responder());
  EXPECT_EQ(answers.count(), 4u);
  EXPECT_EQ(answers.at(3).second, CoverResponse{});
  EXPECT_EQ(resolved_.load(), 2);
}

TEST_F(CoverServerTest, NewestRequestIsServedFirst) {
  // No workers yet: three requests wait on the stack, then one worker runs.
  auto server = std::make_shared<CoverServer>(registry_, sources_);
  started_.push_back(server);
  Answers answers;
  for (const char* key : {"/1", "/2", "/3"}) serve_cover_request(server, key, "", answers.responder(key));
  EXPECT_EQ(answers.count(), 0u);
  threads_.emplace_back([server] { cover_worker(*server); });
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(answers.at(0).first, "/3");
  EXPECT_EQ(answers.at(1).first, "/2");
  EXPECT_EQ(answers.at(2).first, "/1");
}

TEST_F(CoverServerTest, OldestEntriesAreEvictedFirst) {
  // Measure one picture, then allow two and a half of them.
  std::size_t one = 0;
  {
    auto probe = std::make_shared<CoverServer>(registry_, sources_);
    started_.push_back(probe);
    threads_.emplace_back([probe] { cover_worker(*probe); });
    Answers a;
    serve_cover_request(probe, "/14", "s=100", a.responder());
    ASSERT_TRUE(a.wait_for(1));
    one = probe->cached_bytes();
    ASSERT_GT(one, 0u);
  }
  auto server = start(one * 5 / 2);
  Answers answers;
  auto ask = [&](const char* path) {
    const auto before = answers.count();
    serve_cover_request(server, path, "s=100", answers.responder(path));
    return answers.wait_for(before + 1);
  };
  ASSERT_TRUE(ask("/14"));
  ASSERT_TRUE(ask("/ff"));  // a failure mark: no bytes, but in the queue
  ASSERT_TRUE(ask("/14-1"));
  EXPECT_EQ(server->cached_entries(), 3u);
  EXPECT_EQ(server->cached_bytes(), 2 * one);
  ASSERT_TRUE(ask("/14-2"));  // over the limit: the oldest picture goes
  EXPECT_EQ(server->cached_bytes(), 2 * one);
  EXPECT_EQ(server->cached_entries(), 3u);
  const int before = looked_up_.load();
  ASSERT_TRUE(ask("/14-1"));  // still cached
  EXPECT_EQ(looked_up_.load(), before);
  ASSERT_TRUE(ask("/14"));  // evicted: looked up again; the mark goes, then /14-1
  EXPECT_EQ(looked_up_.load(), before + 1);
  EXPECT_EQ(server->cached_entries(), 2u);
  EXPECT_EQ(server->cached_bytes(), 2 * one);
  EXPECT_EQ(kCoverCacheBytes, 100'663'296u);
}

TEST_F(CoverServerTest, BlurredBackdrop) {
  auto server = start();
  Answers answers;
  serve_cover_request(server, "/50", "v=ground", answers.responder());
  ASSERT_TRUE(answers.wait_for(1));
  const CoverResponse r = answers.at(0).second;
  ASSERT_EQ(r.status, 200);
  const Pixels p = decoded(r.body);
  EXPECT_EQ(p.width, 48u);
  EXPECT_EQ(p.height, 48u);
  // A light orange, dimmed to a luminance of 0.075 at most.
  const auto expected = dim_to_luminance(200, 120, 40, 0.075f);
  EXPECT_NEAR(p.rgba[(24 * 48 + 24) * 4], expected[0], 6);
  EXPECT_NEAR(p.rgba[(24 * 48 + 24) * 4 + 1], expected[1], 6);
  EXPECT_LT(expected[1], 120);
}

TEST(DimToLuminance, CapsOnlyBrightPixels) {
  struct Case {
    std::array<std::uint8_t, 3> in, out;
  } cases[] = {
      {{255, 255, 255}, {77, 77, 77}},
      {{0, 0, 0}, {0, 0, 0}},
      {{40, 40, 40}, {40, 40, 40}},  // luminance 0.021: under the cap
      {{255, 0, 0}, {160, 0, 0}},    // 0.2126 > 0.075: red scaled by 0.075 / 0.2126
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dim_to_luminance(c.in[0], c.in[1], c.in[2], 0.075f), c.out) << int(c.in[0]);
  }
}

TEST_F(CoverServerTest, AvatarAsPng) {
  auto server = start();
  Answers answers;
  serve_cover_request(server, "/avatar", "s=500", answers.responder());
  ASSERT_TRUE(answers.wait_for(1));
  const CoverResponse r = answers.at(0).second;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "image/png");
  EXPECT_EQ(r.cache_control, "no-store");
  EXPECT_EQ(decoded(r.body).rgba, solid(3, 2, 1, 2, 3).rgba);

  Answers none;
  serve_avatar(none.responder(), [] { return std::optional<Pixels>(); });
  EXPECT_EQ(none.at(0).second, (CoverResponse{404, "", "no-store", ""}));
}

}  // namespace
}  // namespace tolvar::ui

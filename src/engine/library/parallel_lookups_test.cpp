#include "engine/library/parallel_lookups.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "meta/services/http_client.h"
#include "meta/testing/fake_server.h"

namespace tolvar::engine::library {
namespace {

using nlohmann::json;

TEST(ParallelLookups, TheFourLookupsRunAtOnce) {
  // The server answers no one until all four requests are in: the lookups
  // can only finish when they ran at the same time.
  std::mutex lock;
  std::condition_variable all_in;
  int arrived = 0;
  meta::testing::FakeServer server([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::unique_lock held(lock);
      ++arrived;
      all_in.notify_all();
      if (!all_in.wait_for(held, std::chrono::seconds(30), [&] { return arrived >= 4; })) {
        res.status = 504;
        return;
      }
    }
    res.set_content(json{{"path", req.path}}.dump(), "application/json");
  });
  const auto client = meta::services::shared_http_agent();
  auto get = [&](const std::string& path) -> json {
    auto body = client.agent.get(server.base_url() + path, {});
    if (!body) throw std::runtime_error(body.error().text());
    return json::parse(*body);
  };
  SourceLookups lookups{
      .release_art = [&]() -> std::optional<json> { return get("/release/r1"); },
      .group_art = [&]() -> std::optional<json> { return get("/release-group/g1"); },
      .group_releases = [&] { return std::vector<json>{get("/ws/2/release")}; },
      .discogs_pictures = [&] { return std::vector<json>{get("/discogs")}; },
  };
  auto found = find_sources_in_parallel(lookups);
  ASSERT_TRUE(found.release_art);
  EXPECT_EQ((*found.release_art)["path"], "/release/r1");
  ASSERT_TRUE(found.group_art);
  EXPECT_EQ((*found.group_art)["path"], "/release-group/g1");
  ASSERT_EQ(found.group_releases.size(), 1u);
  ASSERT_EQ(found.discogs_pictures.size(), 1u);
}

TEST(ParallelLookups, UnknownIdsAndAFailedLookupEmptyOnlyTheirOwnResult) {
  SourceLookups lookups{
      .release_art = {},
      .group_art = []() -> std::optional<json> { throw std::runtime_error("lost"); },
      .group_releases = [] { return std::vector<json>{json{{"id", "r2"}}}; },
      .discogs_pictures = {},
  };
  auto found = find_sources_in_parallel(lookups);
  EXPECT_FALSE(found.release_art);
  EXPECT_FALSE(found.group_art);
  EXPECT_EQ(found.group_releases.size(), 1u);
  EXPECT_TRUE(found.discogs_pictures.empty());
}

TEST(ParallelLookups, PicturesAreSlicedOverAtMostTwelveThreads) {
  struct Case {
    std::size_t n;
    std::size_t threads;
    std::size_t slice;
    std::size_t last;
  };
  for (const Case c : {Case{1, 1, 1, 1}, Case{5, 5, 1, 1}, Case{12, 12, 1, 1}, Case{13, 7, 2, 1}, Case{24, 12, 2, 2},
                       Case{25, 9, 3, 1}}) {
    const auto slices = picture_slices(c.n);
    ASSERT_EQ(slices.size(), c.threads) << c.n;
    EXPECT_EQ(slices.front().second, c.slice) << c.n;
    EXPECT_EQ(slices.back().second, c.last) << c.n;
    std::vector<int> seen(c.n, 0);
    std::mutex lock;
    std::set<std::thread::id> threads;
    auto done = fetch_pictures_in_parallel<int>(seen, [&](int& v) {
      ++v;
      std::lock_guard held(lock);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(seen, std::vector<int>(c.n, 1)) << c.n;  // each worked once, in place
    EXPECT_LE(threads.size(), c.threads);
  }
  EXPECT_TRUE(picture_slices(0).empty());
}

TEST(ParallelLookups, AFailingSliceFailsTheCallAfterTheOthersFinish) {
  std::vector<int> candidates(25, 0);
  auto done = fetch_pictures_in_parallel<int>(candidates, [&](int& v) {
    if (&v == &candidates[4]) throw std::runtime_error("bad picture");
    v = 1;
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "a picture lookup failed: bad picture");
  // Every other slice ran to its end; the failed one stopped at its failure.
  int worked = 0;
  for (int v : candidates) worked += v;
  EXPECT_EQ(worked, 23);  // the slice 3, 4, 5 stopped at 4: 4 and 5 not worked
}

}  // namespace
}  // namespace tolvar::engine::library

#include "meta/pipeline/tag_run.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvar::meta::pipeline {
namespace {

std::vector<TagWorkerItem> songs(std::size_t n) {
  std::vector<TagWorkerItem> items;
  for (std::size_t i = 0; i < n; ++i) {
    TagWorkerItem item{"Ann", "Song " + std::to_string(i), std::nullopt};
    if (i % 2 == 0) item.album = "Album";
    items.push_back(item);
  }
  return items;
}

ServiceDetails tagged(const std::string& name, MetaSource source) {
  ServiceDetails d;
  d.tags.push_back(TagRow{name, "genre", "recording", 1.0f, source});
  return d;
}

// What the song loop saw, in the order it saw it.
struct Written {
  std::mutex lock;
  std::vector<std::size_t> order;
  std::vector<std::vector<std::string>> names;
  std::vector<std::thread::id> threads;
  TagSong song(std::function<base::Result<void>(std::size_t)> then = {}) {
    return [this, then](std::size_t index, ServiceDetails worker) -> base::Result<void> {
      if (then) TRY(then(index));
      std::lock_guard guard(lock);
      order.push_back(index);
      std::vector<std::string> n;
      for (const auto& t : worker.tags) n.push_back(t.name);
      names.push_back(n);
      threads.push_back(std::this_thread::get_id());
      return {};
    };
  }
};

TEST(TagRun, WithoutKeysTheCallingThreadTagsAloneFromFilledSlots) {
  Written written;
  StopFlag stop{false};
  ASSERT_TRUE(run_tag_workers(songs(4), TagWorkerFetch{}, stop, written.song()));
  EXPECT_EQ(written.order, (std::vector<std::size_t>{0, 1, 2, 3}));
  for (const auto& n : written.names) EXPECT_TRUE(n.empty());
  for (const auto& t : written.threads) EXPECT_EQ(t, std::this_thread::get_id());
  ASSERT_TRUE(run_tag_workers({}, TagWorkerFetch{}, stop, written.song()));
}

TEST(TagRun, AnswersInReverseOrderAreWrittenInBatchOrder) {
  const auto items = songs(6);
  std::mutex lock;
  std::condition_variable cv;
  std::size_t delivered = 0;
  std::vector<std::string> discogs_asked;
  TagWorkerFetch fetch;
  fetch.lastfm = [&](const TagWorkerItem& item) {
    std::unique_lock guard(lock);
    // The first song answers last: it waits for the other five.
    if (item.title == "Song 0") cv.wait(guard, [&] { return delivered == 5; });
    ++delivered;
    cv.notify_all();
    return tagged(item.title, MetaSource::LastFm);
  };
  fetch.discogs = [&](const TagWorkerItem& item) {
    std::lock_guard guard(lock);
    discogs_asked.push_back(item.title);
    return tagged("dc " + item.title, MetaSource::Discogs);
  };
  Written written;
  StopFlag stop{false};
  ASSERT_TRUE(run_tag_workers(items, fetch, stop, written.song()));
  ASSERT_EQ(written.order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  for (std::size_t i = 0; i < 6; ++i) {
    std::vector<std::string> expected = {items[i].title};
    if (items[i].album) expected.push_back("dc " + items[i].title);
    EXPECT_EQ(written.names[i], expected) << i;
  }
  // Songs without an album are never looked up at Discogs.
  EXPECT_EQ(discogs_asked, (std::vector<std::string>{"Song 0", "Song 2", "Song 4"}));
}

TEST(TagRun, HowTheSongLoopEnds) {
  struct Case {
    const char* name;
    bool stop_after_second;
    bool fail_third;
    bool ok;
    std::vector<std::size_t> written;
  };
  const std::vector<Case> cases = {
      {"a stop between songs", true, false, true, {0, 1}},
      {"a store error on the third song", false, true, false, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopFlag stop{false};
    std::atomic<int> lastfm_calls{0};
    TagWorkerFetch fetch;
    fetch.lastfm = [&](const TagWorkerItem& item) {
      ++lastfm_calls;
      return tagged(item.title, MetaSource::LastFm);
    };
    Written written;
    const auto outcome = run_tag_workers(songs(40), fetch, stop, written.song([&](std::size_t index) -> base::Result<void> {
      if (c.fail_third && index == 2) return base::fail("disk I/O error");
      if (c.stop_after_second && index == 1) stop.store(true);
      return {};
    }));
    EXPECT_EQ(outcome.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(outcome.error().text(), "disk I/O error");
    }
    EXPECT_EQ(written.order, c.written);
    EXPECT_LE(lastfm_calls.load(), 40);
  }
}

TEST(TagRun, AWorkerThatThrowsFailsTheRunAfterEveryThreadEnded) {
  StopFlag stop{false};
  TagWorkerFetch fetch;
  fetch.lastfm = [](const TagWorkerItem& item) -> ServiceDetails {
    if (item.title == "Song 3") throw std::runtime_error("answer too deep");
    return tagged(item.title, MetaSource::LastFm);
  };
  fetch.discogs = [](const TagWorkerItem& item) { return tagged("dc " + item.title, MetaSource::Discogs); };
  Written written;
  const auto outcome = run_tag_workers(songs(8), fetch, stop, written.song());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "tag worker failed: answer too deep");
  for (std::size_t index : written.order) EXPECT_LT(index, 3u);
}

TEST(TagRun, TakeFinishedWaitsForBothHalves) {
  TagSlots slots(2);
  slots.put_discogs(1, tagged("dc", MetaSource::Discogs));
  std::jthread producer([&] { slots.put_lastfm(1, tagged("lf", MetaSource::LastFm)); });
  const ServiceDetails got = slots.take_finished(1);
  ASSERT_EQ(got.tags.size(), 2u);
  EXPECT_EQ(got.tags[0].name, "lf");
  EXPECT_EQ(got.tags[1].name, "dc");
  slots.fill_lastfm_rest();
  slots.fill_discogs_rest();
  EXPECT_TRUE(slots.take_finished(0).tags.empty());
}

}  // namespace
}  // namespace tolvar::meta::pipeline

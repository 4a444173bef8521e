#include "meta/pipeline/listening_queue.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "base/clock.h"
#include "core/folders/folder_state.h"
#include "core/models/embed.h"
#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::meta::pipeline {
namespace {

using namespace std::chrono_literals;

const std::string kRecording = "aaaaaaaa-1111-2222-3333-bbbbbbbbbbbb";

class ListeningQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = core::store::Store::open(dir_ / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
    reset_listening_queue();
    core::folders::set_hands_off(false, dir_.path());
    core::folders::set_managed_roots({"/lib"});
  }
  void TearDown() override {
    reset_listening_queue();
    core::folders::set_hands_off(false, dir_.path());
    core::folders::set_managed_roots({});
  }

  std::int64_t add(const std::string& path, bool identified, const std::string& status = "unidentified") {
    auto r = store_->db().execute(
        "INSERT INTO tracks (path, size, mtime, status, fingerprint, duration_s, mb_recording_id)"
        " VALUES (?1, 10, 20, ?2, 'AQAD', 200, ?3)",
        path, status, identified ? std::optional<std::string>(kRecording) : std::optional<std::string>("short"));
    EXPECT_TRUE(r) << r.error().chain();
    const auto id = store_->db().last_insert_rowid();
    ids_[path] = id;
    return id;
  }
  std::string path_of(std::int64_t id) {
    for (const auto& [path, i] : ids_) {
      if (i == id) return path;
    }
    return "?";
  }
  // The whole order: the next song, then the upcoming ones.
  std::vector<std::string> order(std::optional<std::string> priority = std::nullopt) {
    std::optional<std::int64_t> p;
    if (priority) p = ids_.at(*priority);
    auto next = next_to_listen(*store_, p);
    EXPECT_TRUE(next) << next.error().chain();
    std::vector<std::string> out;
    if (!next || !*next) return out;
    out.push_back(path_of(**next));
    for (auto id : listening_queue_snapshot()) out.push_back(path_of(id));
    return out;
  }
  core::store::ListenTrack row(const std::string& path) {
    return {ids_.at(path), path, 10, 20, "unidentified"};
  }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  std::map<std::string, std::int64_t> ids_;
};

TEST_F(ListeningQueueTest, OrderOfSongs) {
  struct Case {
    const char* what;
    bool hands_off;
    std::optional<std::string> priority;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"outside first, identified first, then by path; managed after", false, std::nullopt,
       {"/out/b", "/out/c", "/out/a", "/lib/y", "/lib/x"}},
      {"a managed priority song comes before every outside song", false, "/lib/x",
       {"/lib/x", "/out/b", "/out/c", "/out/a", "/lib/y"}},
      {"an unidentified priority song counts as identified and first", false, "/out/a",
       {"/out/a", "/out/b", "/out/c", "/lib/y", "/lib/x"}},
      {"hands-off: one list, identified by path, then unidentified", true, std::nullopt,
       {"/lib/y", "/out/b", "/out/c", "/lib/x", "/out/a"}},
      {"hands-off with a priority song", true, "/out/c", {"/out/c", "/lib/y", "/out/b", "/lib/x", "/out/a"}},
  };
  add("/out/b", true);
  add("/out/a", false);
  add("/out/c", true);
  add("/lib/x", false);
  add("/lib/y", true);
  add("/lib/new", true, "new");  // not yet fingerprinted into the queue
  for (const Case& c : cases) {
    core::folders::set_hands_off(c.hands_off, dir_.path());
    EXPECT_EQ(order(c.priority), c.order) << c.what;
  }
}

TEST_F(ListeningQueueTest, SkippedFilesUntilTheyChangeAndDeferredSongsUntilTheirTime) {
  base::FakeClock clock;
  base::ScopedClock installed(clock);
  add("/out/a", true);
  add("/out/b", true);

  queue_skip_file(row("/out/a"));
  EXPECT_EQ(order(), (std::vector<std::string>{"/out/b"}));
  EXPECT_EQ(queue_total(*store_).value_or(99), 1u);
  ASSERT_TRUE(store_->db().execute("UPDATE tracks SET size = 11 WHERE path = '/out/a'"));
  EXPECT_EQ(order(), (std::vector<std::string>{"/out/a", "/out/b"}));
  EXPECT_EQ(queue_total(*store_).value_or(99), 2u);

  queue_defer(ids_.at("/out/a"), 10, 0);
  EXPECT_EQ(order(), (std::vector<std::string>{"/out/b"}));
  EXPECT_EQ(queue_total(*store_).value_or(99), 2u);  // deferred songs still count
  clock.advance(9999ms);
  EXPECT_TRUE(queue_deferred(ids_.at("/out/a")));
  clock.advance(1ms);
  EXPECT_EQ(order(), (std::vector<std::string>{"/out/a", "/out/b"}));
  // The look past the deadline removed the entry.
  EXPECT_FALSE(queue_deferred(ids_.at("/out/a")));
}

TEST_F(ListeningQueueTest, UpcomingSongsAreTheNextFiftyAfterTheCurrent) {
  add("/out/only", true);
  set_listening_queue({1, 2, 3});
  EXPECT_EQ(order(), (std::vector<std::string>{"/out/only"}));
  EXPECT_TRUE(listening_queue_snapshot().empty());

  for (int i = 0; i < 60; ++i) add(fmt::format("/out/s{:02}", i), true);
  auto next = next_to_listen(*store_, std::nullopt);
  ASSERT_TRUE(next && *next);
  EXPECT_EQ(path_of(**next), "/out/only");
  const auto upcoming = listening_queue_snapshot();
  ASSERT_EQ(upcoming.size(), 50u);
  EXPECT_EQ(path_of(upcoming.front()), "/out/s00");
  EXPECT_EQ(path_of(upcoming.back()), "/out/s49");

  reset_listening_queue();
  ASSERT_TRUE(store_->db().execute("DELETE FROM tracks"));
  auto none = next_to_listen(*store_, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ListeningQueueTest, CountsWithNewSongs) {
  add("/out/a", true);
  add("/lib/b", true);
  add("/lib/c", true);
  add("/lib/new", false, "new");
  using Counts = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(queue_counts(*store_).value_or(Counts{}), (Counts{1, 2}));
  EXPECT_EQ(queue_counts_with_new(*store_, false).value_or(Counts{}), (Counts{1, 2}));
  EXPECT_EQ(queue_counts_with_new(*store_, true).value_or(Counts{}), (Counts{1, 3}));
  EXPECT_EQ(new_outside_managed(*store_, true).value_or(true), false);
  add("/out/new", false, "new");
  EXPECT_EQ(new_outside_managed(*store_, true).value_or(false), true);
  EXPECT_EQ(new_outside_managed(*store_, false).value_or(true), false);
  EXPECT_EQ(queue_counts_with_new(*store_, true).value_or(Counts{}), (Counts{2, 3}));
  // Changing the To Do settings leaves the order's inputs readable.
  todo::TodoSettings s;
  queue_todo_settings(s);
  s.titles = 1;
  queue_todo_settings(s);
  EXPECT_EQ(order(), (std::vector<std::string>{"/out/a", "/lib/b", "/lib/c"}));
}

}  // namespace
}  // namespace tolvar::meta::pipeline

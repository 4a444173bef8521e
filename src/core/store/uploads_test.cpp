#include "core/store/uploads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/clock.h"
#include "core/testing/store_fixture.h"

namespace tolvar::core::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class UploadQueue : public testing::StoreTest {
 protected:
  UploadQueue() : use_(clock_) {
    for (int i = 0; i < 4; ++i) ids_.push_back(add_track("/m/" + std::to_string(i) + ".flac"));
  }
  void at(std::int64_t seconds) { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(seconds))); }
  void queue(std::int64_t id) { ASSERT_TRUE(store().queue_upload(id)); }
  std::vector<std::int64_t> all() { return store().upload_queue_head(-1).value(); }

  base::FakeClock clock_;
  base::ScopedClock use_;
  std::vector<std::int64_t> ids_;
};

TEST_F(UploadQueue, OldestFirstTiesByIdAndRequeuingKeepsTheFirstTime) {
  at(200);
  queue(ids_[3]);
  queue(ids_[1]);
  at(100);
  queue(ids_[2]);
  at(300);
  queue(ids_[2]);  // already waiting since 100

  EXPECT_THAT(all(), ElementsAre(ids_[2], ids_[1], ids_[3]));
  EXPECT_EQ(count("SELECT at FROM upload_queue WHERE track_id = " + std::to_string(ids_[2])), 100);
  EXPECT_THAT(store().upload_queue_head(2).value(), ElementsAre(ids_[2], ids_[1]));
  EXPECT_THAT(store().upload_queue_head(0).value(), IsEmpty());
  EXPECT_EQ(upload_queue_count(store()), 3);
}

TEST_F(UploadQueue, TakingIsAllOrNothingUnqueuingIsNot) {
  for (auto id : ids_) queue(id);
  // The third delete fails.
  ASSERT_TRUE(store().db().execute_batch(
      "CREATE TEMP TRIGGER refuse BEFORE DELETE ON upload_queue WHEN old.track_id = " + std::to_string(ids_[2]) +
      " BEGIN SELECT RAISE(ABORT, 'refused'); END"));

  EXPECT_FALSE(store().take_uploads(-1));
  EXPECT_THAT(all(), ElementsAre(ids_[0], ids_[1], ids_[2], ids_[3]));

  const std::vector<std::int64_t> sent{ids_[0], ids_[1], ids_[2], ids_[3]};
  EXPECT_FALSE(store().unqueue_uploads(sent));
  EXPECT_THAT(all(), ElementsAre(ids_[2], ids_[3]));

  ASSERT_TRUE(store().db().execute_batch("DROP TRIGGER refuse"));
  EXPECT_EQ(store().unqueue_uploads(std::vector<std::int64_t>{ids_[0], ids_[3], 999}), 1);
  EXPECT_THAT(store().take_uploads(-1).value(), ElementsAre(ids_[2]));
  EXPECT_THAT(store().take_uploads(-1).value(), IsEmpty());
  EXPECT_EQ(upload_queue_count(store()), 0);
}

TEST_F(UploadQueue, TakingWithALimitLeavesTheRest) {
  at(1);
  for (auto id : ids_) queue(id);
  EXPECT_THAT(store().take_uploads(3).value(), ElementsAre(ids_[0], ids_[1], ids_[2]));
  EXPECT_THAT(all(), ElementsAre(ids_[3]));
}

}  // namespace
}  // namespace tolvar::core::store

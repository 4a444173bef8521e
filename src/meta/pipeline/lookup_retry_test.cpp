#include "meta/pipeline/lookup_retry.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "core/testing/store_fixture.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::pipeline {
namespace {

using namespace std::chrono_literals;

class LookupRetryTest : public tolvar::testing::StoreTest {
 protected:
  std::int64_t now() const { return base::clock().unix_seconds(); }
  std::string row(std::int64_t id) {
    return text("SELECT tries || '|' || (next_try - " + std::to_string(now()) + ") || '|' || what FROM lookup_retry"
                " WHERE track_id = " + std::to_string(id));
  }

  base::FakeClock clock_{std::chrono::system_clock::time_point{} + 1'800'000'000s};
  base::ScopedClock scoped_{clock_};
};

TEST_F(LookupRetryTest, DelaysGrowToADayAndReasonsShareOneCount) {
  const auto id = add_track("/m/a.mp3", "embedded");
  const std::vector<std::pair<std::string_view, std::string>> steps{
      {retry_reason::identify, "1|900|identify"},
      {retry_reason::identify, "2|3600|identify"},
      {retry_reason::tags, "3|14400|tags"},
      {retry_reason::no_acoustid_key, "4|43200|no-acoustid-key"},
      {retry_reason::musicbrainz_off, "5|86400|musicbrainz-off"},
      {retry_reason::identify, "6|86400|identify"},
  };
  for (const auto& [reason, expected] : steps) {
    ASSERT_TRUE(schedule_lookup_retry(store(), id, reason));
    EXPECT_EQ(row(id), expected);
    clock_.advance(10s);
  }
}

TEST_F(LookupRetryTest, DueExactlyAtItsSecond) {
  const auto a = add_track("/m/a.mp3");
  const auto b = add_track("/m/b.mp3");
  // Asked before any pass made the table: nobody waits, and nothing is made.
  auto none = retries_not_due(store());
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'lookup_retry'"), 0);

  ASSERT_TRUE(schedule_lookup_retry(store(), a, retry_reason::identify));
  clock_.advance(1s);
  ASSERT_TRUE(schedule_lookup_retry(store(), b, retry_reason::identify));
  clock_.advance(899s);  // a's next try is now
  EXPECT_EQ(*retries_not_due(store()), (std::unordered_set<std::int64_t>{b}));
  clock_.advance(1s);
  EXPECT_TRUE(retries_not_due(store())->empty());
}

TEST_F(LookupRetryTest, ClearingMakesTheTableAndRowsGoWithTheirSong) {
  const auto a = add_track("/m/a.mp3");
  ASSERT_TRUE(clear_lookup_retry(store(), a));
  EXPECT_EQ(count("SELECT count(*) FROM lookup_retry"), 0);
  ASSERT_TRUE(schedule_lookup_retry(store(), a, retry_reason::tags));
  ASSERT_TRUE(store().db().execute("DELETE FROM tracks WHERE id = ?1", a));
  EXPECT_EQ(count("SELECT count(*) FROM lookup_retry"), 0);
}

TEST(IsHttp404, OnlyTheStatusFailure404) {
  EXPECT_TRUE(is_http_404(services::status_failure(404, "http://x/y?key=1")));
  EXPECT_TRUE(is_http_404(services::status_failure(404, "http://x").context("lookup failed")));
  EXPECT_FALSE(is_http_404(services::status_failure(403, "http://x")));
  EXPECT_FALSE(is_http_404(services::status_failure(500, "http://x")));
  EXPECT_FALSE(is_http_404(base::Error("request to http://x failed: Timeout was reached (404)")));
}

}  // namespace
}  // namespace tolvar::meta::pipeline

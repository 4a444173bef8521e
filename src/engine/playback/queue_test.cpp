#include "engine/playback/queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/playback/playback_test_support.h"

namespace tolvar::engine::playback {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using U = std::vector<std::uint64_t>;

// A song list: `total` rows named "s{i}", the first `placed` of them on the
// map at the given x (y = z = 0).
struct SongList {
  std::vector<SongSlot> slots;
  std::vector<std::uint8_t> playable;
  std::vector<MapPosition> positions;

  SongList(std::size_t total, const std::vector<float>& xs) : slots(total), playable(total, 1) {
    for (std::size_t i = 0; i < total; ++i) slots[i] = "s" + std::to_string(i);
    for (float x : xs) positions.push_back({x, 0.0f, 0.0f});
  }
  AutoplayContext at(std::int32_t current, std::uint8_t repeat = 0) const {
    return {slots, playable, positions, positions.size(), slots.size(), current, repeat};
  }
};

std::vector<std::uint64_t> picks(PlayQueue& q, const SongList& list, std::int32_t current, int n,
                                 std::uint8_t repeat = 0, bool ended = true) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) {
    if (ended) q.mark_ended();
    const Pick p = q.next_pick(list.at(current, repeat));
    if (!p.found) break;
    out.push_back(p.index);
    q.note_played(p.index, "");
    current = static_cast<std::int32_t>(p.index);
  }
  return out;
}

TEST(PlayQueueEdits, AddMovesInsteadOfDuplicatingAndRefusesRowsPastTheEnd) {
  PlayQueue q;
  EXPECT_TRUE(q.add(7, false, 10));  // X
  for (std::uint64_t i : {3, 2, 1}) EXPECT_TRUE(q.add(i, true, 10));  // A, B, C to play next
  EXPECT_THAT(q.snapshot().upcoming, ElementsAre(1, 2, 3, 7));
  EXPECT_TRUE(q.add(3, true, 10));
  EXPECT_TRUE(q.add(1, false, 10));
  EXPECT_THAT(q.snapshot().upcoming, ElementsAre(3, 2, 7, 1));
  EXPECT_FALSE(q.add(10, true, 10));
  EXPECT_EQ(q.len(), 4u);

  q.remove_checked(1, 7);  // stale: row 1 holds 2
  EXPECT_THAT(q.snapshot().upcoming, ElementsAre(3, 2, 7, 1));
  q.remove_checked(1, 2);
  EXPECT_THAT(q.snapshot().upcoming, ElementsAre(3, 7, 1));
  EXPECT_EQ(q.remove_at(2), std::optional<std::uint64_t>(1));
  EXPECT_EQ(q.remove_at(2), std::nullopt);
  const U list{5, 4};
  q.play_from(list);
  EXPECT_THAT(q.snapshot().upcoming, ElementsAre(5, 4));
  q.clear();
  EXPECT_EQ(q.len(), 0u);
}

TEST(PlayQueuePicks, QueueRepeatAndAutoplayInTheirOrder) {
  const SongList list(6, {0, 1, 2, 3, 4, 5});
  const struct {
    const char* name;
    U queued;
    std::int32_t current;
    std::uint8_t repeat;
    bool ended;
    U played;
  } cases[] = {
      {"repeat all cycles the queue", {4, 1}, 0, 1, true, {4, 1, 4, 1, 4}},
      {"repeat one replays a song that ended", {4}, 2, 2, true, {2, 2, 2}},
      {"repeat one: next moves on to the queue, then autoplay", {4}, 2, 2, false, {4, 3, 1, 0, 5}},
      {"autoplay: nearest unplayed, lower row on a tie, then a new cycle", {}, 2, 0, true, {1, 0, 3, 4, 5, 4}},
      {"nothing current and an empty queue: nothing", {}, -1, 0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayQueue q;
    q.play_from(c.queued);
    if (c.current >= 0) q.note_played(static_cast<std::uint64_t>(c.current), "");
    EXPECT_EQ(picks(q, list, c.current, static_cast<int>(c.played.size()) + (c.played.empty() ? 1 : 0), c.repeat,
                    c.ended),
              c.played);
  }
}

TEST(PlayQueuePicks, NearestSearchSkipsWhatCantPlayAndTiesGoToTheLowerRow) {
  SongList list(8, {5, 3, 7, 0, 5, 5, 9, 5});
  list.slots[4].reset();  // not a song
  list.playable[5] = 0;
  PlayQueue q;
  q.note_played(0, "");
  // Rows 4 and 5 sit on row 0's very spot but can't play; row 7 can.
  const Pick p = q.next_pick(list.at(0));
  EXPECT_EQ(p, (Pick{true, 7, false}));
  const SongList tie(4, {0, 1, -1, 5});
  PlayQueue t;
  EXPECT_EQ(t.next_pick(tie.at(0)), (Pick{true, 1, false}));
}

TEST(PlayQueuePicks, PastThePlacedSongsItWalksForwardWithoutWrapping) {
  SongList list(9, {0, 1});
  list.slots[4].reset();
  list.playable[5] = 0;
  PlayQueue q;
  q.note_played(6, "");
  EXPECT_EQ(picks(q, list, 2, 10), (U{3, 7, 8}));
  // The walk does not reset played either: the end stays the end.
  EXPECT_FALSE(q.next_pick(list.at(2)).found);
}

TEST(PlayQueuePicks, TheUpNextPreviewChangesNothing) {
  const SongList list(6, {0, 1, 2, 3, 4, 5});
  PlayQueue q;
  q.note_played(1, "");
  EXPECT_THAT(q.up_next(list.at(2), 2, 5), ElementsAre(3, 4, 5, 0));  // 1 was played; no wrap, no reset
  EXPECT_THAT(q.up_next(list.at(2), 2, 2), ElementsAre(3, 4));
  EXPECT_EQ(q.next_pick(list.at(2)), (Pick{true, 3, false}));
  const SongList unplaced(5, {});
  EXPECT_THAT(q.up_next(unplaced.at(1), 1, 5), ElementsAre(2, 3, 4));
}

TEST(PlayQueueHistory, KeepsTheNewest500AndRecordsARepeatOnce) {
  PlayQueue q;
  for (std::uint64_t i = 0; i < 600; ++i) q.note_played(i, "");
  q.note_played(599, "");
  const auto history = q.snapshot().history;
  ASSERT_EQ(history.size(), 500u);
  EXPECT_EQ(history.front(), 100u);
  EXPECT_EQ(history.back(), 599u);
  EXPECT_EQ(q.note_played(3, "Artist/Song.flac"), "Artist/Song.flac · file not found");
}

TEST(PlayQueueHistory, BackRestartsGoesToThePreviousSongOrDoesNothing) {
  const struct {
    const char* name;
    U history;
    double seconds;
    Back back;
    U left;
  } cases[] = {
      {"early: the previous song", {0, 1}, 2.0, {Back::Kind::Previous, 0}, {}},
      {"late: restart", {0, 1}, 3.5, {Back::Kind::Restart, 0}, {0, 1}},
      {"only the current song", {1}, 1.0, {Back::Kind::Nothing, 0}, {}},
      {"nothing heard", {}, 0.0, {Back::Kind::Nothing, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayQueue q;
    for (auto i : c.history) q.note_played(i, "");
    EXPECT_EQ(q.back(c.seconds), c.back);
    EXPECT_EQ(q.snapshot().history, c.left);
  }
}

TEST(PlayQueueRemap, QueuedSongsFollowTheirRowsAndMissingOnesGo) {
  const std::vector<SongSlot> old_list{"a", "b", "c", "d", std::nullopt};
  const std::vector<SongSlot> new_list{"d", "x", "b", "a"};
  const struct {
    std::int32_t current;
    std::int32_t now;
  } cases[] = {{0, 3}, {2, -1}, {-1, -1}, {4, -1}, {9, -1}};
  for (const auto& c : cases) {
    PlayQueue q;
    q.play_from(U{2, 3, 4, 1});
    q.note_played(0, "");
    EXPECT_EQ(q.remap(old_list, new_list, c.current), c.now) << c.current;
    EXPECT_THAT(q.snapshot().upcoming, ElementsAre(0, 2));
    EXPECT_THAT(q.snapshot().history, ElementsAre(0));
  }
  // Played was emptied: row 3 ("a", played before) is a candidate again.
  PlayQueue q;
  q.note_played(0, "");
  q.remap(old_list, new_list, 0);
  const SongList list(4, {0, 9, 9, 1});
  EXPECT_EQ(q.next_pick(list.at(0)), (Pick{true, 3, false}));
}

class RepeatPref : public testing_support::WithDataFolder {};

TEST_F(RepeatPref, ReadsAClampedWholeNumber) {
  const struct {
    json value;
    std::uint8_t mode;
  } cases[] = {{json(), 0}, {1, 1}, {2, 2}, {-1, 0}, {7, 2}, {1.5, 0}, {"1", 0}, {true, 0}};
  for (const auto& c : cases) {
    write_view_json(c.value.is_null() ? json::object() : json{{"repeat", c.value}});
    EXPECT_EQ(repeat_pref(), c.mode) << c.value.dump();
  }
  set_repeat_pref(1);
  EXPECT_EQ(view_json()["repeat"], 1);
  EXPECT_EQ(repeat_pref(), 1);
}

}  // namespace
}  // namespace tolvar::engine::playback

#include "core/settings/pending_move.h"

#include <gtest/gtest.h>

#include "core/settings/settings_test_support.h"
#include "core/settings/view_prefs.h"

namespace tolvar::core::settings {
namespace {

using json = nlohmann::json;

TEST(PendingMoveRecord, ReadsLeniently) {
  const auto rec = [](json extra) {
    json j{{"which", 0}, {"from", "/a"}, {"to", "/b"}};
    j.update(extra);
    return j;
  };
  const struct {
    json stored;
    std::optional<PendingMove> want;
  } cases[] = {
      {rec(json::object()), PendingMove{"/a", "/b", 0, 0, false, false, MovePhase::moving}},
      {rec({{"which", 7}}), PendingMove{"/a", "/b", 0, 0, true, false, MovePhase::moving}},
      {rec({{"which", -1}, {"phase", "saved"}, {"back", true}, {"done", 4}, {"total", 9}}),
       PendingMove{"/a", "/b", 4, 9, true, true, MovePhase::saved}},
      {rec({{"phase", "paused"}, {"done", -3}, {"total", 2.5}}), PendingMove{"/a", "/b", 0, 0, false, false, MovePhase::moving}},
      {rec({{"phase", "files_done"}, {"back", "yes"}}), PendingMove{"/a", "/b", 0, 0, false, false, MovePhase::files_done}},
      {rec({{"which", 0.5}}), std::nullopt},
      {rec({{"which", "1"}}), std::nullopt},
      {rec({{"from", 3}}), std::nullopt},
      {json{{"which", 1}, {"to", "/b"}}, std::nullopt},
      {json(), std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pending_move(c.stored), c.want) << c.stored.dump();
}

class PendingMoveFile : public testing_support::WithSettingsFolder {};

TEST_F(PendingMoveFile, WritesTheRecordAndNullForNone) {
  const PendingMove move{"/old/In", "/new/In", 3, 10, false, false, MovePhase::moving};
  ASSERT_TRUE(write_pending_move(move));
  EXPECT_EQ(view_pref("pending_move"), (json{{"back", false}, {"done", 3}, {"from", "/old/In"}, {"phase", "moving"},
                                             {"to", "/new/In"}, {"total", 10}, {"v", 2}, {"which", 0}}));
  EXPECT_EQ(read_pending_move(), move);
  EXPECT_EQ(pending_inbox_move(), (std::pair<std::filesystem::path, std::filesystem::path>{"/old/In", "/new/In"}));
  ASSERT_TRUE(mark_files_done(move));
  EXPECT_EQ(read_pending_move()->phase, MovePhase::files_done);
  ASSERT_TRUE(write_pending_move(std::nullopt));
  EXPECT_EQ(view_pref("pending_move"), json());
  EXPECT_EQ(read_pending_move(), std::nullopt);
  EXPECT_EQ(pending_inbox_move(), std::nullopt);
}

}  // namespace
}  // namespace tolvar::core::settings

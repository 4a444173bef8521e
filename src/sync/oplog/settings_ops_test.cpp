#include "sync/oplog/settings_ops.h"

#include <gtest/gtest.h>

namespace tolvar::sync::oplog {
namespace {

TEST(SyncedSettings, DeviceLocalKeysAndSectionsStayHome) {
  const struct {
    const char* section;
    const char* key;
    bool travels;
  } cases[] = {
      {"set:view", "spread", true},        {"set:view", "volume", false},      {"set:view", "pending_move", false},
      {"set:view", "new_inbox_on", false}, {"set:ui", "accent", true},         {"set:ui", "musicbrainz", false},
      {"set:ui", "Volume", true},          {"set:sources", "anything", true},  {"set:account", "hands_off", true},
      {"set:account", "token", false},     {"plugin:lyrics", "key", false},    {"set:other", "spread", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_synced_setting(c.section, c.key), c.travels) << c.section << " " << c.key;
}

}  // namespace
}  // namespace tolvar::sync::oplog

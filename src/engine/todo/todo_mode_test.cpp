#include "engine/todo/todo_mode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/folders/folder_state.h"
#include "core/settings/settings_test_support.h"
#include "core/settings/view_prefs.h"
#include "core/testing/temp_dir.h"

namespace tolvar::engine::todo {
namespace {

using nlohmann::json;

TEST(TodoModeTest, EachPresetWritesItsSwitchesAndEveryRuleManual) {
  tolvar::testing::TempDir dir;
  core::settings::testing_support::ScopedSettingsFolder folder(dir.path());
  struct Case {
    int preset;
    std::string tags, art, write_files;
  };
  for (const auto& c : std::vector<Case>{{0, "auto_approve", "auto", "true"},
                                         {1, "auto_review", "wizard", "true"},
                                         {2, "manual", "none", "false"},
                                         {7, "manual", "none", "false"}}) {
    SCOPED_TRACE(c.preset);
    core::settings::set_view_pref("todo.rule.genre", json("off"));
    set_todo_mode(c.preset);
    EXPECT_EQ(core::settings::view_pref("todo.tags"), json(c.tags));
    EXPECT_EQ(core::settings::view_pref("todo.art"), json(c.art));
    EXPECT_EQ(core::settings::view_pref("todo.write_files"), json(c.write_files));
    EXPECT_EQ(core::settings::view_pref("todo.online"), json(c.write_files));
    EXPECT_EQ(core::settings::view_pref("todo.upload"), json("true"));
    EXPECT_EQ(core::settings::view_pref("todo.titles"), json("keep"));
    EXPECT_EQ(core::settings::view_pref("todo.numbering"), json(""));
    int rules = 0;
    const json all = core::settings::view_prefs_all();
    for (const auto& [key, value] : all.items()) {
      if (key.rfind("todo.rule.", 0) != 0) continue;
      ++rules;
      EXPECT_EQ(value, json("manual")) << key;
    }
    EXPECT_EQ(rules, 17);
  }
  // A negative preset keeps what is there.
  set_todo_mode(-1);
  EXPECT_EQ(core::settings::view_pref("todo.tags"), json("manual"));
  core::folders::detail::reset_folder_state_for_tests();
}

}  // namespace
}  // namespace tolvar::engine::todo

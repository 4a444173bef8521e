#pragma once
// A data folder of the test's own, named through the settings' environment
// seam, so preference writes never reach the real one.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/env.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_sync.h"
#include "core/settings/view_prefs.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::settings::testing_support {

// Names `data` as the data folder while it lives: for the preference files
// through the environment, and for the write guard as the settings load
// records it when the program runs.
class ScopedSettingsFolder {
 public:
  explicit ScopedSettingsFolder(const std::filesystem::path& data) {
    env_.set("TOLVAR_DATA", data.string());
    detail::set_settings_env_for_tests(&env_);
    folders::set_hands_off(false, data);
  }
  ~ScopedSettingsFolder() {
    detail::set_settings_env_for_tests(nullptr);
    detail::reset_settings_sync_for_tests();
  }
  ScopedSettingsFolder(const ScopedSettingsFolder&) = delete;
  ScopedSettingsFolder& operator=(const ScopedSettingsFolder&) = delete;
  const base::Env& env() const { return env_; }

 private:
  base::MapEnv env_;
};

class WithSettingsFolder : public ::testing::Test {
 protected:
  ~WithSettingsFolder() override { folders::detail::reset_folder_state_for_tests(); }

  tolvar::testing::TempDir dir_;
  std::filesystem::path data_ = dir_ / "Tolvar";
  ScopedSettingsFolder folder_{data_};
};

}  // namespace tolvar::core::settings::testing_support

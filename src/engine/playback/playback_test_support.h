#pragma once
// What the playback tests share: a data folder of their own, so preference
// writes land in a view.json the test can read.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/settings/settings_test_support.h"
#include "core/testing/temp_dir.h"

namespace tolvar::engine::playback::testing_support {

class WithDataFolder : public ::testing::Test {
 protected:
  WithDataFolder() : data_(dir_ / "Tolvar") {
    std::filesystem::create_directories(data_);
  }
  ~WithDataFolder() override { core::folders::detail::reset_folder_state_for_tests(); }

  nlohmann::json view_json() const {
    auto doc = nlohmann::json::parse(test_support::read_file(data_ / "view.json"), nullptr, false);
    return doc.is_discarded() ? nlohmann::json() : doc;
  }
  void write_view_json(const nlohmann::json& doc) const { test_support::write_file(data_ / "view.json", doc.dump()); }

  tolvar::testing::TempDir dir_;
  std::filesystem::path data_;
  core::settings::testing_support::ScopedSettingsFolder folder_{data_};
};

}  // namespace tolvar::engine::playback::testing_support

#include "core/folders/durable_save.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/testing/files.h"
#include "core/folders/folder_state.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::folders {
namespace {

using ::tolvar::test_support::names_in;
using ::tolvar::test_support::read_file;
using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;

class DurableSave : public ::testing::Test {
 protected:
  DurableSave() : data_(dir_ / "Tolvar") { fs::create_directories(data_); }
  ~DurableSave() override { detail::reset_folder_state_for_tests(); }

  testing::TempDir dir_;
  fs::path data_;
};

TEST_F(DurableSave, ConcurrentSavesOfOneFileNeverTearIt) {
  const fs::path file = data_ / "view.json";
  constexpr int kThreads = 4, kSaves = 60;
  std::vector<std::string> failures[kThreads];
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kSaves; ++i) {
          // Lengths differ, so a torn file would show.
          const std::string text = fmt::format("{{\"writer\":{},\"save\":{},\"pad\":\"{}\"}}", t, i,
                                               std::string(static_cast<std::size_t>((t * 7 + i) % 40), 'x'));
          if (auto saved = save_durably(file, text); !saved) failures[t].push_back(saved.error().chain());
        }
      });
    }
  }
  for (const auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  const std::string last = read_file(file);
  EXPECT_TRUE(last.starts_with("{\"writer\":") && last.ends_with("\"}")) << last;
  EXPECT_EQ(names_in(data_), std::set<std::string>{"view.json"});  // no temporary file left
}

TEST_F(DurableSave, AFailedSaveLeavesTheFileAndNoTemporary) {
  struct Case {
    const char* what;
    std::function<fs::path()> set_up;
  };
  const Case cases[] = {
      {"refused by the write guard",
       [&] {
         set_hands_off(true, data_);
         write_file(dir_ / "Music" / "a.json", "old");
         return dir_ / "Music" / "a.json";
       }},
      {"a folder where the file is",
       [&] {
         fs::create_directories(data_ / "ui.json" / "inside");
         return data_ / "ui.json";
       }},
  };
  for (const auto& c : cases) {
    const fs::path file = c.set_up();
    const auto before = names_in(file.parent_path());
    const std::string content = fs::is_regular_file(file) ? read_file(file) : "";
    EXPECT_FALSE(save_durably(file, "new")) << c.what;
    EXPECT_EQ(names_in(file.parent_path()), before) << c.what;
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_file(file), content) << c.what;
    }
    detail::reset_folder_state_for_tests();
  }
}

}  // namespace
}  // namespace tolvar::core::folders

#pragma once
// An application handle without a window system, for tests: it records what
// the shell asked of it and runs "main-thread" tasks at once.

#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ui/shell/app_handle.h"

namespace tolvar::ui::testing {

class FakeAppHandle final : public AppHandle {
 public:
  bool run_on_main(std::function<void()> task) override {
    if (loop_gone) return false;
    task();
    return true;
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex);
    exit_codes.push_back(code);
  }
  base::Result<void> make_window(const WindowSettings& settings) override {
    std::lock_guard lock(mutex);
    windows.push_back(settings);
    if (refuse_window) return base::fail("no display");
    return {};
  }
  bool emit(const std::string& name, const std::string& payload) override {
    if (!event_name_allowed(name)) return false;
    std::lock_guard lock(mutex);
    emitted.emplace_back(name, payload);
    return true;
  }
  void present_window(std::string_view label) override {
    std::lock_guard lock(mutex);
    presented.emplace_back(label);
  }

  void choose_folder(std::string title, std::filesystem::path start,
                     std::function<void(std::optional<std::filesystem::path>)> done) override {
    std::optional<std::filesystem::path> answer;
    {
      std::lock_guard lock(mutex);
      dialogs.emplace_back(std::move(title), std::move(start));
      answer = folder_answer;
    }
    done(std::move(answer));
  }

  std::vector<std::pair<std::string, std::string>> emitted_events() {
    std::lock_guard lock(mutex);
    return emitted;
  }
  std::vector<int> exits() {
    std::lock_guard lock(mutex);
    return exit_codes;
  }

  bool refuse_window = false;
  bool loop_gone = true;  // the hang watch started by set-up ends at once
  std::mutex mutex;
  std::vector<WindowSettings> windows;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<int> exit_codes;
  std::vector<std::string> presented;
  // The folder dialog's answer (none: cancelled), and the dialogs shown.
  std::optional<std::filesystem::path> folder_answer;
  std::vector<std::pair<std::string, std::filesystem::path>> dialogs;
};

}  // namespace tolvar::ui::testing

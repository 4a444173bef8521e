// Scrolls a 50,000-row virtual list in the real window's web view, one step
// of 400 px per frame for 600 frames, and prints the time between frames
// (the goal is 60 frames a second: 16.7 ms). Needs a display: without one it
// starts itself again under xvfb-run (as `make bench` runs it).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <unistd.h>

#include "ui/shell/page_test_support.h"
#include "ui/shell/ui_run.h"

using namespace tolvar;
using namespace tolvar::ui;

int main(int, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    if (std::getenv("TOLVAR_BENCH_UNDER_XVFB") == nullptr) {
      ::setenv("TOLVAR_BENCH_UNDER_XVFB", "1", 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      const char* again[] = {"xvfb-run", "-a", "-s", "-screen 0 1920x1200x24", argv[0], nullptr};
      ::execvp("xvfb-run", const_cast<char* const*>(again));
    }
    std::fprintf(stderr, "ui_scroll_bench: no display, and xvfb-run couldn't give one\n");
    return 2;
  }
  auto data = std::filesystem::temp_directory_path() / ("tolvar-scroll-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  ::setenv("TOLVAR_DATA", data.c_str(), 1);

  ShellInputs inputs;
  inputs.data_folder = data;
  inputs.raise_request = [] { return false; };
  inputs.relaunch_request = [] { return false; };

  nlohmann::json figures;
  std::chrono::steady_clock::duration took{};
  std::jthread driver;
  auto hook = [&](std::shared_ptr<Areas>, AppHandlePtr app) {
    driver = std::jthread([&, app] {
      testing::wait_for(app, "document.readyState", "complete");
      const auto started = std::chrono::steady_clock::now();
      testing::page_value(app, "location.href = 'tolvar://localhost/inview.html#scroll'; 'asked'");
      figures = testing::wait_for_report("scroll", std::chrono::seconds(120));
      took = std::chrono::steady_clock::now() - started;
      app->request_exit(0);
    });
  };
  run(StartState{StartState::Failed{"The benchmark has no library."}}, std::move(inputs), make_generated_context(),
      hook, {testing::report_route()});
  driver = {};
  std::error_code ec;
  std::filesystem::remove_all(data, ec);

  if (!figures.is_object()) {
    std::fprintf(stderr, "ui_scroll_bench: the page didn't report\n");
    return 1;
  }
  const double mean = figures.value("meanMs", 0.0);
  std::printf("%s\n", fmt::format("scroll {} rows, {} frames: mean {:.2f} ms ({:.1f} frames/s), p95 {:.2f} ms, "
                                  "worst {:.2f} ms, {} rows drawn; idle frames {:.2f} ms; wall time {:.2f} s",
                                  figures.value("rows", 0), figures.value("frames", 0), mean,
                                  mean > 0 ? 1000.0 / mean : 0.0, figures.value("p95Ms", 0.0),
                                  figures.value("worstMs", 0.0), figures.value("drawnRows", 0), figures.value("idleMeanMs", 0.0),
                                  std::chrono::duration<double>(took).count())
                          .c_str());
  return 0;
}

#pragma once
// The main window's set-up and the application's run events. The shell calls
// `setup_main_window` once on the event-loop thread, after it is built and
// before its loop runs: it makes the window "main" that holds the page,
// connects the page to the event outbox, and starts the thread that answers a
// second launch and the hang watch. `on_run_event` decides what closing a
// window means for the whole life of the loop.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ui/shell/app_handle.h"
#include "ui/shell/hang_watch.h"

namespace tolvar::ui {

struct Areas;

// Called once after the window exists; absent in the ordinary start.
using ExtraStartHook = std::function<void(std::shared_ptr<Areas>, AppHandlePtr)>;

// Everything the set-up needs, handed over whole by the UI run.
struct MainWindowSetup {
  std::filesystem::path webview_folder;
  std::shared_ptr<Areas> areas;
  std::function<bool()> relaunch_request;
  std::shared_ptr<std::atomic<bool>> window_made;
  std::shared_ptr<std::atomic<bool>> raise_stop;
  // Whether a second launch asked for the window since the last question.
  std::function<bool()> raise_source;
  StackSampler stack_sampler;
  ExtraStartHook extra_start;
};

// "main", the packaged index.html, "Tolvar", 1600 × 1000 (at least
// 320 × 400), on rgb(18, 17, 16), with the page's boot script.
WindowSettings main_window_settings(std::filesystem::path webview_folder);

void setup_main_window(AppHandlePtr app, MainWindowSetup setup);

struct RunEvent {
  enum class Kind { ExitRequested, CloseRequested, Focused, LoopReady };
  Kind kind = Kind::LoopReady;
  std::string window;
};

// False when the close it reports is refused (the window stays open); a
// refused close of any window but "main" starts the thread "mini-close".
bool on_run_event(const std::shared_ptr<Areas>& areas, const AppHandlePtr& app, const RunEvent& event);

// Unminimises, shows and focuses "main" under the window-step lock.
void raise_main_window(AppHandle& app, Areas& areas);

}  // namespace tolvar::ui

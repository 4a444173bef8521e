#pragma once
// The application handle: what the rest of the shell may ask of the window
// system. The web-view shell implements it over GTK and WebKit; tests hand in
// fakes, so the outbox, the relaunch and the window set-up run without a
// display.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tolvar::ui {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// What a window is built with.
struct WindowSettings {
  std::string label;
  // A file of the packaged front end.
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // Of the window and of the page alike.
  Rgba background;
  // Runs before any script of the page, in the main frame only.
  std::string init_script;
  // Where the web engine keeps the page's storage.
  std::filesystem::path data_folder;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Runs `task` on the event-loop thread (at once when called there); false
  // once the event loop is gone.
  virtual bool run_on_main(std::function<void()> task) = 0;

  // Ends the event loop with `code`; any thread. Asked before the loop runs,
  // the loop ends as soon as it starts.
  virtual void request_exit(int code) = 0;

  // Builds a window; event-loop thread only.
  virtual base::Result<void> make_window(const WindowSettings& settings) = 0;

  // Hands a named event to the page of the main window; any thread. False
  // when the name is not one the shell carries.
  virtual bool emit(const std::string& name, const std::string& payload_json) = 0;

  // Unminimises, shows and focuses the window of that label when it exists;
  // any thread. Each step's failure is ignored.
  virtual void present_window(std::string_view label) = 0;

  // For tests and diagnostics: evaluates `script` in the main window's page
  // and hands its value as text to `done` on the event-loop thread.
  virtual void evaluate_in_page(std::string script, std::function<void(base::Result<std::string>)> done);
  // Writes a PNG of the main window's page; `done` runs on the event-loop thread.
  virtual void snapshot_page(std::filesystem::path png, std::function<void(base::Result<void>)> done);

  // Shows the desktop's folder dialog with that title, opening at `start`
  // (where the desktop chooses when empty); `done` gets the folder, or none
  // when the user cancelled. Any thread; `done` runs exactly once.
  virtual void choose_folder(std::string title, std::filesystem::path start,
                             std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// Event names the page may receive: letters, digits, "-", "/", ":" and "_".
bool event_name_allowed(std::string_view name);

}  // namespace tolvar::ui

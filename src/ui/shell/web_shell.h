#pragma once
// The web-view application shell over GTK 3 and WebKitGTK: the event loop,
// the main window's web view, the schemes that serve the front end
// (tolvar://localhost/), the commands (ipc://localhost/<command>) and the
// cover pictures (tolvar-cover:), and events to the page. Every GTK and WebKit
// call runs on the main thread. This header keeps GTK out of its includers.

#include <memory>
#include <vector>

#include "base/error.h"
#include "ui/shell/app_config.h"
#include "ui/shell/main_window.h"
#include "ui/shell/router.h"

namespace tolvar::ui {

struct AppState;

struct WebShellBuild {
  std::shared_ptr<const AppState> app_state;
  std::shared_ptr<Areas> areas;
  std::vector<RouteEntry> routes;
  AppContext context;
  MainWindowSetup setup;
};

// Builds the shell, runs `setup_main_window`, and runs the event loop until
// the application exits; then stops the command tasks and takes the windows
// down. An error when the shell can't be built (no display, for one): no
// loop runs then.
base::Result<void> run_web_shell(WebShellBuild build);

}  // namespace tolvar::ui

#pragma once
// The UI run: the desktop shell's whole life on the main thread. Start-up
// calls `run_ui` once and gets control back when the event loop has ended.
// In between it builds the shared UI state, starts the thread that carries
// engine events to the screens, builds the web-view shell with its command
// router and its main-window set-up, and runs the event loop.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "ui/shell/app_config.h"
#include "ui/shell/main_window.h"
#include "ui/shell/router.h"
#include "ui/shell/shell_inputs.h"

namespace tolvar::ui {

// True when the main window was made. Runs on the main thread, once.
bool run_ui(StartState start, ShellInputs inputs, GeneratedContext context);

// `run_ui` with an extra start hook, called once after the window exists,
// and further command rows after the router's own (tests add theirs).
bool run(StartState start, ShellInputs inputs, GeneratedContext context, ExtraStartHook extra_start = {},
         std::vector<RouteEntry> extra_routes = {});

// The page's boot script, the same on every start:
// window.__TOLVAR__ = {"bench":false,"scroll":false,"startEpochMs":null};
std::string page_init_script();

// The data folder's "webview"; without one, TMPDIR (else /tmp) joined with
// "tolvar" and "webview".
std::filesystem::path webview_folder_for(const std::optional<std::filesystem::path>& data_folder,
                                         const base::Env& env = base::process_env());

// 1 when the look preference "start_in" in ui.json is a number above 0, else 0.
std::int32_t start_in_preference(const std::optional<std::filesystem::path>& data_folder);

}  // namespace tolvar::ui

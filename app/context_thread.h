#pragma once
// The generated application context is built on a thread of its own with an
// 8 MiB stack: the shell's configuration is large, and the main thread's
// stack is not the place for it.

#include <functional>

#include "ui/shell/app_config.h"

namespace tolvar::app {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Runs `body` on a new thread named "context" with an 8 MiB stack and waits
// for it. False when `body` failed (its crash report is written); fails
// unexpectedly with "unable to create thread with 8MiB stack" when the thread
// can't be made.
bool run_with_big_stack(const std::function<void()>& body);

// The context `make` builds on that thread. When building it fails, says so
// on standard error and ends the process with exit code 101; nothing else of
// the exit runs.
ui::GeneratedContext build_generated_context(
    const std::function<ui::GeneratedContext()>& make = ui::make_generated_context);

}  // namespace tolvar::app

#pragma once
// The program's entry: start-up in its fixed order, the desktop shell on the
// main thread, then the exit.

#include <string_view>

namespace tolvar::app {

inline constexpr std::string_view kVersion = "0.3.28";

// Before anything else: standard input, output and error open (on the null
// device when they were closed), and a write to a closed pipe an error rather
// than the end of the process.
void prepare_process();

// Runs the program; its answer is the exit code, 0 for every ordinary end.
int app_main();

// SQLite's log, as far as we want it: busy and locked results, extended
// codes included, as "sqlite {}: {}"; every other code is left out.
void sqlite_log_hook(int code, std::string_view message);

}  // namespace tolvar::app

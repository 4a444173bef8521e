#pragma once
// The program's one log: standard error always, and `tolvar.log` in the data
// folder once start-up has named it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvar::base {

// Writes one message; never fails its caller.
void log_line(std::string_view message);

// From now on messages are also appended to `folder`/tolvar.log.
void set_log_path(const std::filesystem::path& folder);

// "{local time} {message}" as a line of the log file shows it, the time as
// "2024-05-01 13:45:12.345".
std::string log_timestamp_line(std::string_view message);

// Logs "startup +{} ms: {}" when TOLVAR_STARTUP_TRACE was set at the first mark.
void startup_mark(std::string_view label);

namespace detail {
// Tests only: back to the state of a fresh process, so that tests sharing one
// process do not see each other's log path or start-up zero point. Not safe
// while other threads are logging.
void reset_log_path_for_test();
void reset_startup_marks_for_test();
}  // namespace detail

}  // namespace tolvar::base

#pragma once
// Crash handling at start: the `crashes` folder, the handlers that write a
// report when any thread fails unexpectedly (base/crash_report.h), and the
// check of how the last session ended, through the running flag that every
// session leaves in the folder until its orderly end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::app {

// How the last session ended: a reason in words for the user and a line for
// the log; both absent when it ended cleanly.
struct LastSession {
  std::optional<std::string> reason;
  std::optional<std::string> log_line;
  friend bool operator==(const LastSession&, const LastSession&) = default;
};

// Sets up crash handling for the data folder (TOLVAR_DATA, else the
// desktop's data folder joined with "Tolvar"); does nothing without one.
void crash_setup();

// Reads and clears what the sessions before left in `crashes` (their running
// flags and the last crash note), then writes this session's own flag.
LastSession check_last_session(const std::filesystem::path& crashes, std::uint32_t pid, std::string_view version);

// Removes this session's running flag: the next start then takes this run as
// ended cleanly. Does nothing before crash set-up.
void clear_running_flag();

}  // namespace tolvar::app

#pragma once
// Crash reports: what an unexpected failure of any thread leaves behind, a
// full report in tolvar.log and a short note in crashes/last-crash.txt, so
// that the next start can tell the user how the last session ended.
//
// Three roads lead here: std::terminate (an exception nobody caught), a fatal
// signal (a bad memory access, an abort), and the catch blocks of the named
// threads and the store worker, which write the report and carry on.

#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace tolvar::base {

// One failure as the report shows it.
struct CrashFailure {
  std::string thread;    // the thread's name, or "ThreadId({})"
  std::string message;   // the failure's text
  std::string location;  // "{file}:{line}:{column}"
};

// The data folder that reports go to; set once, by crash set-up. Nothing here
// writes a file before it is set.
void set_crash_folder(const std::filesystem::path& data);
std::optional<std::filesystem::path> crash_folder();

// Where the report's "library worker" label comes from (the store worker's
// current job); "unknown" until one is installed.
using JobLabelSource = std::string (*)();
void set_crash_job_label(JobLabelSource source);

// Installs the handlers for std::terminate and the fatal signals, once. Each
// writes the report and then hands the failure to the handler it replaced.
// Needs the crash folder set first.
void install_crash_handlers();

// The calling thread's name; "main" for the unnamed main thread, else
// "ThreadId({})" with its kernel id.
std::string crash_thread_label();

// The first line of a failure message (a carriage return before its line
// feed dropped), cut to its first 160 characters.
std::string crash_summary(std::string_view message);

// The calling thread's stack, one frame a line, names demangled; when no
// frame has a qualified name, the text that says it can't be resolved here.
std::string capture_backtrace();

// The report as it goes into the log: its six parts joined by line feeds.
std::string crash_report_text(const CrashFailure& failure, std::string_view job_label, std::string_view backtrace);

// One log entry written without the shared log writer: "tolvar: {}" on
// standard error, and the time-stamped text appended to tolvar.log in the
// crash folder (when set), flushed to the disk. Never rotates the file.
void append_log_direct(std::string_view text);

// Writes the report and the last-crash note, from the failing thread.
void write_crash_report(const CrashFailure& failure);

// The report for the exception being handled, for catch blocks that carry on
// after a failure: its text when it is one, else "(non-text panic payload)".
void report_current_exception(std::source_location where = std::source_location::current()) noexcept;

}  // namespace tolvar::base

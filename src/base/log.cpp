#include "base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/env.h"

namespace tolvar::base {

namespace {

// A file over this size is moved aside before the next message is appended.
constexpr off_t kRotateAbove = 1'000'000;

struct LogPath {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
};

// Reached through a function so that messages logged from other static
// initialisers find it already built.
LogPath& log_path() {
  static LogPath state;
  return state;
}

std::optional<std::filesystem::path> current_log_file() {
  auto& state = log_path();
  std::lock_guard lock(state.mutex);
  return state.file;
}

// Writes all of `text` to `fd`, giving up quietly on the first real error:
// a log that cannot be written must not disturb its caller.
void write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// "2024-05-01 13:45:12.345" in local time.
std::string local_timestamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto secs = floor<seconds>(now);
  auto millis = duration_cast<milliseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  char buf[32];
  std::size_t len = 0;
  if (::localtime_r(&t, &tm) != nullptr) len = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fmt::format("{}.{:03}", std::string_view(buf, len), millis);
}

void append_to_file(const std::filesystem::path& file, std::string_view message) {
  // One generation is kept: the current file replaces the old one once it has
  // grown past the limit. The file may not exist yet, and a failed move only
  // means we keep appending to the same file.
  struct stat st{};
  if (::stat(file.c_str(), &st) == 0 && st.st_size > kRotateAbove) {
    auto old = file;
    old += ".1";
    ::rename(file.c_str(), old.c_str());
  }

  // Opened and closed for every message, so that the file can be moved,
  // truncated or deleted from outside at any time.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string line = local_timestamp(clock().now());
  line += ' ';
  line += message;
  line += '\n';
  write_all(fd, line);
  ::close(fd);
}

struct StartupZero {
  std::once_flag once;
  // Empty when marks are off for this process.
  std::optional<std::chrono::steady_clock::time_point> zero;
};

std::optional<StartupZero>& startup_zero_slot() {
  static std::optional<StartupZero> slot{std::in_place};
  return slot;
}

}  // namespace

void log_line(std::string_view message) {
  try {
    auto file = current_log_file();

    std::string line;
    line.reserve(message.size() + 9);
    line += "tolvar: ";
    line += message;
    line += '\n';
    write_all(STDERR_FILENO, line);

    if (file) append_to_file(*file, message);
  } catch (...) {
    // Out of memory while logging: the message is lost, the caller goes on.
  }
}

std::string log_timestamp_line(std::string_view message) {
  std::string line = local_timestamp(clock().now());
  line += ' ';
  line += message;
  return line;
}

void set_log_path(const std::filesystem::path& folder) {
  auto file = folder / "tolvar.log";
  auto& state = log_path();
  std::lock_guard lock(state.mutex);
  state.file = std::move(file);
}

void startup_mark(std::string_view label) {
  auto& z = *startup_zero_slot();
  std::call_once(z.once, [&z] {
    if (process_env().get("TOLVAR_STARTUP_TRACE")) z.zero = clock().steady_now();
  });
  if (!z.zero) return;

  auto elapsed = clock().steady_now() - *z.zero;
  std::int64_t ms = std::chrono::floor<std::chrono::milliseconds>(elapsed).count();
  if (ms < 0) ms = 0;  // only a test clock can run backwards
  log_line(fmt::format("startup +{} ms: {}", ms, label));
}

namespace detail {

void reset_log_path_for_test() {
  auto& state = log_path();
  std::lock_guard lock(state.mutex);
  state.file.reset();
}

void reset_startup_marks_for_test() { startup_zero_slot().emplace(); }

}  // namespace detail

}  // namespace tolvar::base

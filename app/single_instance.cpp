#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/whole_file.h"
#include "base/clock.h"
#include "base/desktop_dirs.h"
#include "base/env.h"
#include "base/log.h"
#include "engine/startup_services.h"

namespace tolvar::app {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using base::log_line;

constexpr auto kLockRetry = 200ms;
// A relaunched process waits this long for its parent to let go.
constexpr auto kWaitAfterRelaunch = 15s;
// A later launch waits this long for an owner that is closing.
constexpr auto kWaitWhileClosing = 10s;
constexpr auto kRaisePoll = 100ms;

// The two process-wide slots, each behind its own lock. Never destroyed:
// the exit watchdog may write the state while the process ends.
struct Slots {
  std::mutex handle_lock;
  int handle = -1;  // the open instance.lock; the lock lives while it is open
  std::mutex folder_lock;
  std::optional<fs::path> folder;  // the data folder whose lock we hold
};
Slots& slots() {
  static auto* const s = new Slots;
  return *s;
}

void store_handle(int fd) {
  auto& s = slots();
  std::lock_guard lock(s.handle_lock);
  if (s.handle >= 0) ::close(s.handle);
  s.handle = fd;
}

std::optional<fs::path> data_dir_required() { return base::data_folder(base::process_env()); }

void remove_quietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

bool exists_now(const fs::path& file) {
  std::error_code ec;
  return fs::exists(file, ec);
}

base::Error io_error(int err, std::string_view what) {
  return base::from_error_code(std::error_code(err, std::generic_category()), what);
}

std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  std::size_t at = 0;
  while ((at = text.find_first_not_of(kBlank, at)) != std::string_view::npos) {
    const auto end = text.find_first_of(kBlank, at);
    pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end;
  }
  return pieces;
}

}  // namespace

std::string_view instance_state_word(InstanceState state) {
  switch (state) {
    case InstanceState::Starting:
      return "starting";
    case InstanceState::Ready:
      return "ready";
    case InstanceState::Closing:
      return "closing";
  }
  return "unknown";
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

InstanceOwner read_instance_owner(std::string_view pid_text) {
  const auto pieces = split_blanks(pid_text);
  InstanceOwner owner{"?", std::nullopt};
  if (!pieces.empty()) {
    if (auto id = parse_u32_decimal(pieces[0])) owner.id = std::to_string(*id);
  }
  if (pieces.size() > 1) {
    for (auto state : {InstanceState::Starting, InstanceState::Ready, InstanceState::Closing}) {
      if (pieces[1] == instance_state_word(state)) owner.state = state;
    }
  }
  return owner;
}

base::Result<bool> try_instance_lock(const fs::path& data,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  // A first start on a new data folder must be able to lock it too.
  TRY(base::create_data_folder(data));
  const auto file = data / "instance.lock";
  for (;;) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(io_error(errno, ""));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      store_handle(fd);
      {
        auto& s = slots();
        std::lock_guard lock(s.folder_lock);
        s.folder = data;
      }
      write_instance_state(InstanceState::Starting);
      return true;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return std::unexpected(io_error(err, ""));
    if (!deadline || base::clock().steady_now() >= *deadline) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

void write_instance_state(InstanceState state) {
  auto& s = slots();
  std::lock_guard lock(s.folder_lock);
  if (!s.folder) return;
  write_whole_file(*s.folder / "instance.pid", fmt::format("{} {}", ::getpid(), instance_state_word(state)));
}

void request_raise(const fs::path& data) { write_whole_file(data / "instance.raise", std::to_string(::getpid())); }

bool single_instance() {
  bool waiting = false;
  if (auto wait_pid = base::process_env().get("TOLVAR_WAIT_PID"); wait_pid && parse_u32_decimal(*wait_pid)) {
    // Gone for good, so that no process started from here waits too.
    ::unsetenv("TOLVAR_WAIT_PID");
    waiting = true;
  }

  const auto data = data_dir_required();
  if (!data) return true;

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (waiting) deadline = base::clock().steady_now() + kWaitAfterRelaunch;
  auto locked = try_instance_lock(*data, deadline);
  if (!locked) {
    engine::log_start_banner(*data);
    log_line(fmt::format("single instance: lock unavailable ({}); starting anyway", locked.error().chain()));
    return true;
  }
  if (*locked) return true;

  engine::log_start_banner(*data);
  const auto owner = read_instance_owner(read_whole_file(*data / "instance.pid").value_or(std::string()));
  if (owner.state == InstanceState::Starting) {
    request_raise(*data);
    log_line(fmt::format("another Tolvar is starting on this data folder (pid {}): exiting", owner.id));
    return false;
  }
  if (owner.state == InstanceState::Closing) {
    log_line(fmt::format("Tolvar is still closing (pid {}): waiting for it", owner.id));
    auto again = try_instance_lock(*data, base::clock().steady_now() + kWaitWhileClosing);
    if (again && *again) {
      log_line("the other Tolvar ended: starting");
      return true;
    }
    log_line(fmt::format("couldn't start: Tolvar (pid {}) still holds this data folder", owner.id));
    return false;
  }

  // Ready, or a state we can't read: ask for the window and give it about
  // two seconds to take the request.
  const auto raise = *data / "instance.raise";
  request_raise(*data);
  const auto asked = base::clock().steady_now();
  while (exists_now(raise) &&
         std::chrono::floor<std::chrono::seconds>(base::clock().steady_now() - asked).count() <= 1) {
    std::this_thread::sleep_for(kRaisePoll);
  }
  if (!exists_now(raise)) {
    log_line(fmt::format("another Tolvar is running on this data folder (pid {}): brought it to the front, exiting",
                         owner.id));
  } else {
    log_line(fmt::format("another Tolvar (pid {}) isn't answering (a dialog may be open): exiting", owner.id));
  }
  return false;
}

void mark_instance_ready() {
  if (auto data = data_dir_required()) remove_quietly(*data / "instance.raise");
  write_instance_state(InstanceState::Ready);
}

bool take_raise_request() {
  const auto data = data_dir_required();
  if (!data) return false;
  const auto raise = *data / "instance.raise";
  if (!exists_now(raise)) return false;
  remove_quietly(raise);
  log_line("another launch asked for the window");
  return true;
}

void release_instance_lock() { store_handle(-1); }

}  // namespace tolvar::app

#include "base/crash_report.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "base/version.h"

namespace tolvar::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnresolved =
    "    (unresolved here: no tolvar.pdb; symbolise the raw frames with scripts/symbolize-crash)";
constexpr std::size_t kSummaryChars = 160;
constexpr int kMaxFrames = 64;
constexpr std::string_view kOsText = "linux";
constexpr std::string_view kGpuText = "not set up yet";
// Neither std::terminate nor a signal says where in the source it began; the
// backtrace does.
constexpr std::string_view kUnknownLocation = "<unknown>:0:0";
// How long a signal handler waits for the reporter thread before it writes
// the plainer report itself.
constexpr int kReporterWaitMs = 3000;
constexpr std::array kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct FolderSlot {
  std::mutex lock;
  std::optional<fs::path> folder;
};

// Never destroyed: a thread may fail while the process ends.
FolderSlot& folder_slot() {
  static auto* const slot = new FolderSlot;
  return *slot;
}

std::atomic<JobLabelSource> g_job_label{nullptr};

// 0: no fatal failure yet; 1: one is being reported; 2: reported. Only the
// first fatal failure writes a report; std::terminate's own abort then
// arrives as SIGABRT and finds it written.
std::atomic<int> g_fatal{0};
std::terminate_handler g_previous_terminate = nullptr;

// What a signal handler may use: plain data prepared at installation, so
// that the handler itself only writes to descriptors opened in advance.
struct SignalPrep {
  int data_fd = -1;     // the data folder, for tolvar.log
  int crashes_fd = -1;  // its crashes folder, for last-crash.txt
  int request_w = -1;   // to the reporter thread
  int ack_r = -1;       // from the reporter thread
  long gmtoff = 0;      // local time's offset, seconds east of UTC
  char header_head[512] = {};
  char header_tail[4200] = {};
  struct sigaction previous[NSIG] = {};
};
SignalPrep g_prep;
std::atomic<pid_t> g_reporter_tid{0};

// What the handler hands the reporter thread: one write, below PIPE_BUF.
struct SignalRequest {
  int sig = 0;
  pid_t tid = 0;
  char thread[64] = {};
  int frame_count = 0;
  void* frames[kMaxFrames] = {};
};
static_assert(sizeof(SignalRequest) < PIPE_BUF);

pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Writes all of `text`, giving up quietly on a real error. Signal-safe.
void write_all(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
void write_all(int fd, std::string_view text) { write_all(fd, text.data(), text.size()); }

std::string program_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::string header_line(std::string_view job_label) {
  return fmt::format("Tolvar {} · {} · GPU: {} · library worker: {} · exe: {}", app_version(), kOsText, kGpuText,
                     job_label, program_path());
}

std::string demangled(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string text(out);
  std::free(out);
  return text;
}

std::string render_frames(void* const* frames, int count) {
  std::string out;
  bool qualified = false;
  for (int i = 0; i < count; ++i) {
    const auto addr = reinterpret_cast<std::uintptr_t>(frames[i]);
    Dl_info info{};
    if (::dladdr(frames[i], &info) == 0) {
      out += fmt::format("  {:>2}: 0x{:x}\n", i, addr);
      continue;
    }
    const char* module = info.dli_fname != nullptr ? info.dli_fname : "?";
    if (info.dli_sname != nullptr) {
      std::string name = demangled(info.dli_sname);
      qualified = qualified || name.find("::") != std::string::npos;
      out += fmt::format("  {:>2}: {}+0x{:x} ({})\n", i, name, addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr),
                         module);
    } else {
      out += fmt::format("  {:>2}: 0x{:x} ({}+0x{:x})\n", i, addr, module,
                         addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
    }
  }
  if (!qualified) return std::string(kUnresolved);
  if (!out.empty()) out.pop_back();
  return out;
}

std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
    return "(non-text panic payload)";
  }
}

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

void write_last_crash_note(const CrashFailure& failure) {
  const auto folder = crash_folder();
  if (!folder) return;
  const std::string note = fmt::format("panic on '{}': {}", failure.thread, crash_summary(failure.message));
  const auto file = *folder / "crashes" / "last-crash.txt";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  write_all(fd, note);
  ::close(fd);
}

void write_report(const CrashFailure& failure, std::string_view backtrace) {
  const JobLabelSource source = g_job_label.load();
  std::string label = "unknown";
  if (source != nullptr) {
    try {
      label = source();
    } catch (...) {
    }
  }
  append_log_direct(crash_report_text(failure, label, backtrace));
  write_last_crash_note(failure);
}

// ---- the signal road

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

// Text put together in a fixed buffer: no allocation, signal-safe.
struct FixedText {
  char buf[8192];
  std::size_t len = 0;

  void add(const char* s, std::size_t n) {
    n = std::min(n, sizeof buf - len);
    std::memcpy(buf + len, s, n);
    len += n;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void add_number(long long value, int width = 0) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width) digits[n++] = '0';
    if (negative) add("-", 1);
    while (n > 0) add(&digits[--n], 1);
  }
};

void add_signal_message(FixedText& t, int sig) {
  t.add("fatal signal ");
  t.add_number(sig);
  t.add(" (");
  t.add(signal_name(sig));
  t.add(")");
}

void add_thread_label(FixedText& t, const char* name, pid_t tid) {
  if (name[0] != '\0') {
    t.add(name);
    return;
  }
  if (tid == ::getpid()) {
    t.add("main");
    return;
  }
  t.add("ThreadId(");
  t.add_number(tid);
  t.add(")");
}

// The log's "2024-05-01 13:45:12.345", from the offset noted at installation.
void add_local_time(FixedText& t) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long secs = static_cast<long long>(now.tv_sec) + g_prep.gmtoff;
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  t.add_number(year, 4);
  t.add("-");
  t.add_number(month, 2);
  t.add("-");
  t.add_number(day, 2);
  t.add(" ");
  t.add_number(rem / 3600, 2);
  t.add(":");
  t.add_number(rem / 60 % 60, 2);
  t.add(":");
  t.add_number(rem % 60, 2);
  t.add(".");
  t.add_number(now.tv_nsec / 1'000'000, 3);
}

// The report written from inside the handler, when the reporter thread can't
// help: the same lines, the worker's job unread and the frames unnamed.
void write_plain_report(int sig, const char* name, pid_t tid, void* const* frames, int count) {
  FixedText report;
  report.add("CRASH panic on thread '");
  add_thread_label(report, name, tid);
  report.add("': ");
  add_signal_message(report, sig);
  report.add("\n  at ");
  report.add(kUnknownLocation.data(), kUnknownLocation.size());
  report.add("\n  ");
  report.add(g_prep.header_head);
  report.add("unknown");
  report.add(g_prep.header_tail);
  report.add("\n  raw frames: \n  backtrace:");

  write_all(STDERR_FILENO, "tolvar: ", 8);
  write_all(STDERR_FILENO, report.buf, report.len);
  write_all(STDERR_FILENO, "\n", 1);

  if (g_prep.data_fd >= 0) {
    const int fd = ::openat(g_prep.data_fd, "tolvar.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      FixedText stamp;
      add_local_time(stamp);
      stamp.add(" ");
      write_all(fd, stamp.buf, stamp.len);
      write_all(fd, report.buf, report.len);
      write_all(fd, "\n", 1);
      ::backtrace_symbols_fd(const_cast<void* const*>(frames), count, fd);
      ::fsync(fd);
      ::close(fd);
    }
  }
  if (g_prep.crashes_fd >= 0) {
    FixedText note;
    note.add("panic on '");
    add_thread_label(note, name, tid);
    note.add("': ");
    add_signal_message(note, sig);
    const int fd = ::openat(g_prep.crashes_fd, "last-crash.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      write_all(fd, note.buf, note.len);
      ::close(fd);
    }
  }
}

extern "C" void on_fatal_signal(int sig, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  int expected = 0;
  if (g_fatal.compare_exchange_strong(expected, 1)) {
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    // The handler's own frame and the kernel's signal trampoline.
    const int skip = std::min(count, 2);
    const char* name = current_thread_name_signal_safe();
    const pid_t tid = own_tid();

    bool reported = false;
    if (g_prep.request_w >= 0 && tid != g_reporter_tid.load()) {
      SignalRequest request;
      request.sig = sig;
      request.tid = tid;
      std::strncpy(request.thread, name, sizeof request.thread - 1);
      request.frame_count = count - skip;
      std::memcpy(request.frames, frames + skip, sizeof(void*) * static_cast<std::size_t>(count - skip));
      if (::write(g_prep.request_w, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
        pollfd answer{g_prep.ack_r, POLLIN, 0};
        if (::poll(&answer, 1, kReporterWaitMs) > 0) {
          char ack = 0;
          reported = ::read(g_prep.ack_r, &ack, 1) == 1;
        }
      }
    }
    if (!reported) write_plain_report(sig, name, tid, frames + skip, count - skip);
    g_fatal.store(2);
  } else {
    // Another thread is writing its report; the process ends when it is done.
    timespec pause{0, 10'000'000};
    for (int i = 0; i < 1000 && g_fatal.load() == 1; ++i) ::nanosleep(&pause, nullptr);
  }
  // Hand over to whatever handled the signal before: blocked while this
  // handler runs, the signal arrives again as soon as it returns.
  ::sigaction(sig, &g_prep.previous[sig], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

// Thread "crash-report": turns a signal handler's request into the full
// report, names and all, which the handler itself may not build.
void reporter_loop(int request_r, int ack_w) {
  set_current_thread_name("crash-report");
  g_reporter_tid.store(own_tid());
  for (;;) {
    SignalRequest request;
    const ssize_t n = ::read(request_r, &request, sizeof request);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof request)) return;
    request.thread[sizeof request.thread - 1] = '\0';
    std::string label = request.thread;
    if (label.empty()) label = request.tid == ::getpid() ? "main" : fmt::format("ThreadId({})", request.tid);
    const CrashFailure failure{label, fmt::format("fatal signal {} ({})", request.sig, signal_name(request.sig)),
                               std::string(kUnknownLocation)};
    write_report(failure, render_frames(request.frames, std::clamp(request.frame_count, 0, kMaxFrames)));
    const char ack = 1;
    write_all(ack_w, &ack, 1);
  }
}

void on_terminate() {
  int expected = 0;
  if (g_fatal.compare_exchange_strong(expected, 1)) {
    std::string message = "terminate called without an active exception";
    if (auto failure = std::current_exception()) message = exception_text(failure);
    write_crash_report(CrashFailure{crash_thread_label(), std::move(message), std::string(kUnknownLocation)});
    g_fatal.store(2);
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void prepare_signal_road(const fs::path& data) {
  g_prep.data_fd = ::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  g_prep.crashes_fd = ::open((data / "crashes").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);

  const std::string line = header_line("\x1f");
  const auto cut = line.find('\x1f');
  std::snprintf(g_prep.header_head, sizeof g_prep.header_head, "%s", line.substr(0, cut).c_str());
  std::snprintf(g_prep.header_tail, sizeof g_prep.header_tail, "%s", line.substr(cut + 1).c_str());

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) g_prep.gmtoff = local.tm_gmtoff;

  // The unwinder loads its library on first use; that must not happen inside
  // a signal handler.
  void* warm[2];
  ::backtrace(warm, 2);

  int request[2];
  int ack[2];
  if (::pipe2(request, O_CLOEXEC) != 0) return;
  if (::pipe2(ack, O_CLOEXEC) != 0) {
    ::close(request[0]);
    ::close(request[1]);
    return;
  }
  try {
    std::thread(reporter_loop, request[0], ack[1]).detach();
  } catch (const std::system_error&) {
    return;  // the handlers write the plain report themselves
  }
  g_prep.request_w = request[1];
  g_prep.ack_r = ack[0];
}

}  // namespace

void set_crash_folder(const fs::path& data) {
  auto& slot = folder_slot();
  std::lock_guard lock(slot.lock);
  if (!slot.folder) slot.folder = data;
}

std::optional<fs::path> crash_folder() {
  auto& slot = folder_slot();
  std::lock_guard lock(slot.lock);
  return slot.folder;
}

void set_crash_job_label(JobLabelSource source) { g_job_label.store(source); }

void install_crash_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto folder = crash_folder()) prepare_signal_road(*folder);
    g_previous_terminate = std::set_terminate(on_terminate);

    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) ::sigaction(sig, &action, &g_prep.previous[sig]);
  });
}

std::string crash_thread_label() {
  const auto& name = current_thread_name();
  if (!name.empty()) return name;
  // The main thread keeps the program's name for the system; here it is "main".
  const pid_t tid = own_tid();
  if (tid == ::getpid()) return "main";
  return fmt::format("ThreadId({})", tid);
}

std::string crash_summary(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.ends_with('\r') && line.size() < message.size()) line.remove_suffix(1);
  // Characters, not bytes: count the bytes that begin one.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && chars++ == kSummaryChars) {
      line = line.substr(0, i);
      break;
    }
  }
  return std::string(line);
}

std::string capture_backtrace() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // Not this function itself.
  const int skip = std::min(count, 1);
  return render_frames(frames + skip, count - skip);
}

std::string crash_report_text(const CrashFailure& failure, std::string_view job_label, std::string_view backtrace) {
  return fmt::format("CRASH panic on thread '{}': {}\n  at {}\n  {}\n  raw frames: {}\n  backtrace:\n{}", failure.thread,
                     failure.message, failure.location, header_line(job_label), "", backtrace);
}

void append_log_direct(std::string_view text) {
  std::string line = "tolvar: ";
  line += text;
  line += '\n';
  write_all(STDERR_FILENO, line);

  const auto folder = crash_folder();
  if (!folder) return;
  const auto file = *folder / "tolvar.log";
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  std::string entry = log_timestamp_line(text);
  entry += '\n';
  write_all(fd, entry);
  ::fsync(fd);
  ::close(fd);
}

void write_crash_report(const CrashFailure& failure) { write_report(failure, capture_backtrace()); }

void report_current_exception(std::source_location where) noexcept {
  try {
    const auto failure = std::current_exception();
    std::string message = failure ? exception_text(failure) : std::string("(non-text panic payload)");
    write_crash_report(CrashFailure{crash_thread_label(), std::move(message), location_text(where)});
  } catch (...) {
    // Out of memory while reporting: the report is lost, the caller goes on.
  }
}

namespace detail {
void report_thread_failure(std::source_location where) noexcept { report_current_exception(where); }
}  // namespace detail

}  // namespace tolvar::base

#include "app/crash_handling.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/single_instance.h"
#include "app/whole_file.h"
#include "base/clock.h"
#include "base/crash_report.h"
#include "base/desktop_dirs.h"
#include "base/env.h"
#include "base/text.h"
#include "base/version.h"
#include "engine/job_queue.h"
#include "engine/startup_services.h"

namespace tolvar::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDetails = "no details (ended without a crash report: killed, or a fast-fail abort)";
constexpr std::string_view kNoReportReason =
    "Tolvar closed without shutting down (a crash, a forced close or power loss).";

std::string running_flag_name(std::uint32_t pid) { return fmt::format("running-{}.flag", pid); }

bool is_running_flag(std::string_view name) {
  constexpr std::string_view kHead = "running-";
  constexpr std::string_view kTail = ".flag";
  if (name.size() < kHead.size() + kTail.size() || !name.starts_with(kHead) || !name.ends_with(kTail)) return false;
  return parse_u32_decimal(name.substr(kHead.size(), name.size() - kHead.size() - kTail.size())).has_value();
}

}  // namespace

LastSession check_last_session(const fs::path& crashes, std::uint32_t pid, std::string_view version) {
  bool flag_found = false;
  std::error_code ec;
  for (fs::directory_iterator it(crashes, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_running_flag(name)) continue;
    std::error_code gone;
    fs::remove(it->path(), gone);
    flag_found = true;
  }

  const auto note_file = crashes / "last-crash.txt";
  auto note = read_whole_file(note_file);
  if (note && !base::is_valid_utf8(*note)) note.reset();
  std::error_code gone;
  fs::remove(note_file, gone);

  LastSession session;
  if (flag_found) {
    std::string detail;
    if (note) {
      detail = base::trim_white_space(*note);
      session.reason = fmt::format("{}. Details are in tolvar.log.", detail);
    } else {
      detail = kNoDetails;
      session.reason = std::string(kNoReportReason);
    }
    session.log_line = fmt::format("Last session crashed: {}", detail);
  }

  std::error_code made;
  fs::create_directories(crashes, made);
  write_whole_file(crashes / running_flag_name(pid),
                   fmt::format("Tolvar {} started {}", version, std::max<std::int64_t>(0, base::clock().unix_seconds())));
  engine::store_last_session_reason(session.reason);
  return session;
}

void crash_setup() {
  const auto data = base::data_folder(base::process_env());
  if (!data) return;
  const auto crashes = *data / "crashes";
  std::error_code made;
  fs::create_directories(crashes, made);

  base::set_crash_folder(*data);
  base::set_crash_job_label(&engine::current_job_label);
  base::install_crash_handlers();

  const auto session = check_last_session(crashes, static_cast<std::uint32_t>(::getpid()), base::app_version());
  engine::set_last_run_crashed(session.reason.has_value());
  if (session.log_line) base::append_log_direct(*session.log_line);
}

void clear_running_flag() {
  const auto data = base::crash_folder();
  if (!data) return;
  std::error_code gone;
  fs::remove(*data / "crashes" / running_flag_name(static_cast<std::uint32_t>(::getpid())), gone);
}

}  // namespace tolvar::app

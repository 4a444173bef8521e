#include "app/update_service.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/whole_file.h"
#include "base/desktop_dirs.h"
#include "base/log.h"

namespace tolvar::app {

namespace fs = std::filesystem;

namespace {

base::Result<fs::path> running_program() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(base::from_error_code(ec));
  return path;
}

}  // namespace

std::vector<std::string> process_arguments() {
  std::vector<std::string> arguments;
  const auto text = read_whole_file("/proc/self/cmdline");
  if (!text) return arguments;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

bool updates_enabled_for(const base::Env& env, const fs::path& program, const std::vector<std::string>& arguments) {
  if (!env.get("APPIMAGE")) return false;
  // A program inside a build tree's "target" folder is a developer's build.
  if (std::any_of(program.begin(), program.end(), [](const fs::path& part) { return part == "target"; })) return false;
  if (std::find(arguments.begin(), arguments.end(), "--no-update") != arguments.end()) return false;
  return !env.get("TOLVAR_NO_UPDATE");
}

bool updates_enabled() {
  const auto program = running_program();
  return updates_enabled_for(base::process_env(), program ? *program : fs::path(), process_arguments());
}

void note_update_start(std::string_view version) {
  if (!updates_enabled()) return;
  const auto data = base::data_folder(base::process_env());
  if (!data) return;
  const auto folder = *data / "updates";
  std::error_code ec;
  fs::create_directories(folder, ec);
  const auto file = folder / "launch.log";
  auto text = read_whole_file(file).value_or(std::string());
  text += base::log_timestamp_line(fmt::format("start version={} pid={}", version, ::getpid()));
  text += '\n';
  write_whole_file(file, text);
}

std::optional<ui::StagedUpdate> find_staged_update(std::string_view /*version*/) { return std::nullopt; }

base::Result<void> apply_staged_update(const ui::StagedUpdate& staged, std::string_view /*running_version*/,
                                       const RelaunchCallback& /*relaunch*/) {
  return base::fail(fmt::format("update {} can't be swapped in: this build has no updater", staged.version));
}

base::Result<fs::path> relaunch_target() {
  if (auto appimage = base::process_env().non_empty("APPIMAGE")) return fs::path(*appimage);
  return running_program();
}

}  // namespace tolvar::app

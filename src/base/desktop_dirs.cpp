#include "base/desktop_dirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"

namespace tolvar::base {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_var(const Env& env, const std::string& name) {
  auto v = env.non_empty(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

}  // namespace

std::optional<fs::path> home_dir(const Env& env) { return absolute_var(env, "HOME"); }

std::optional<fs::path> user_data_dir(const Env& env) {
  if (auto xdg = absolute_var(env, "XDG_DATA_HOME")) return xdg;
  if (auto home = home_dir(env)) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> user_music_dir(const Env& env) {
  const auto home = home_dir(env);
  std::optional<fs::path> config = absolute_var(env, "XDG_CONFIG_HOME");
  if (!config && home) config = *home / ".config";
  if (!config) return std::nullopt;

  std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim_white_space(line);
    if (!l.starts_with("XDG_MUSIC_DIR")) continue;
    l = trim_white_space(l.substr(13));
    if (!l.starts_with('=')) continue;
    l = trim_white_space(l.substr(1));
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
    std::string_view value = l.substr(1, l.size() - 2);
    fs::path dir;
    if (value == "$HOME" || value == "$HOME/") return std::nullopt;
    if (value.starts_with("$HOME/")) {
      if (!home) return std::nullopt;
      dir = *home / std::string(value.substr(6));
    } else {
      dir = std::string(value);
    }
    if (!dir.is_absolute()) return std::nullopt;
    return dir;
  }
  return std::nullopt;
}

std::optional<fs::path> data_folder(const Env& env) {
  if (auto data = env.non_empty("TOLVAR_DATA")) return fs::path(*data);
  if (auto dir = user_data_dir(env)) return *dir / "Tolvar";
  return std::nullopt;
}

Result<void> create_data_folder(const fs::path& given) {
  fs::path data = given;
  if (!data.has_filename() && data.has_parent_path() && data != data.root_path()) data = data.parent_path();
  const auto refuse = [&](std::string_view why) {
    return fail(fmt::format("the data folder {} {}", data.string(), why));
  };
  struct stat seen {};
  if (::lstat(data.c_str(), &seen) == 0) {
    if (S_ISDIR(seen.st_mode)) return {};
    if (!S_ISLNK(seen.st_mode)) return refuse("is a file, not a folder");
    struct stat target {};
    if (::stat(data.c_str(), &target) != 0) return refuse("is a link that leads nowhere");
    if (!S_ISDIR(target.st_mode)) return refuse("is a link to a file, not to a folder");
    return {};
  }
  if (errno != ENOENT) {
    return std::unexpected(from_error_code(std::error_code(errno, std::generic_category()),
                                           fmt::format("can't use the data folder {}", data.string())));
  }
  if (const fs::path parent = data.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(from_error_code(ec, fmt::format("can't create {}", parent.string())));
  }
  if (::mkdir(data.c_str(), 0700) != 0) {
    const int err = errno;
    std::error_code ec;
    // Made meanwhile by someone else: fine when it is a folder.
    if (err == EEXIST && fs::is_directory(data, ec)) return {};
    return std::unexpected(from_error_code(std::error_code(err, std::generic_category()),
                                           fmt::format("can't create the data folder {}", data.string())));
  }
  return {};
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tolvar::base

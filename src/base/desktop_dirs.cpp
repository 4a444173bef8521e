#include "base/desktop_dirs.h"

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvar::base {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_var(const Env& env, const std::string& name) {
  auto v = env.non_empty(name);
  if (!v || !fs::path(*v).is_absolute()) return std::nullopt;
  return fs::path(*v);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(kBlank);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kBlank) - a + 1);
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
    std::string_view l = trim(line);
    if (!l.starts_with("XDG_MUSIC_DIR")) continue;
    l = trim(l.substr(13));
    if (!l.starts_with('=')) continue;
    l = trim(l.substr(1));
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
  if (auto data = env.get("TOLVAR_DATA")) return fs::path(*data);
  if (auto dir = user_data_dir(env)) return *dir / "Tolvar";
  return std::nullopt;
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tolvar::base

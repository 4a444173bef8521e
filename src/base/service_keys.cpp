#include "base/service_keys.h"

#include "base/desktop_dirs.h"
#include "base/text.h"
#include "base/whole_file.h"

namespace tolvar::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<std::optional<std::string>> read_key_file(const fs::path& file, std::string_view name) {
  auto read = read_whole_file(file);
  if (!read || !is_valid_utf8(*read)) return fail("unreadable");
  const std::string& text = *read;

  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (key.starts_with(kByteOrderMark)) key.remove_prefix(kByteOrderMark.size());
    if (trim_white_space(key) != name) continue;

    std::string_view value = trim_white_space(line.substr(eq + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

KeyLookup::KeyLookup(const Env& env, std::optional<fs::path> data_folder, std::optional<fs::path> program_folder)
    : env_(&env), data_folder_(std::move(data_folder)), program_folder_(std::move(program_folder)) {}

KeyLookup KeyLookup::for_process() {
  const Env& env = process_env();
  return KeyLookup(env, data_folder(env), program_folder());
}

std::vector<fs::path> KeyLookup::files() const {
  std::vector<fs::path> out;
  if (data_folder_) {
    out.push_back(*data_folder_ / "keys.env");
    out.push_back(*data_folder_ / ".env");
  }
  if (program_folder_) out.push_back(*program_folder_ / "keys.env");
  return out;
}

std::optional<FoundKey> KeyLookup::find(std::string_view name) const {
  if (auto v = env_->get(std::string(name)); v && !v->empty() && is_valid_utf8(*v)) return FoundKey{*v, std::nullopt};
  for (const auto& file : files()) {
    if (auto v = read_key_file(file, name); v && *v) return FoundKey{std::move(**v), file};
  }
  return std::nullopt;
}

std::optional<std::string> KeyLookup::get(std::string_view name) const {
  auto found = find(name);
  if (!found) return std::nullopt;
  return std::move(found->value);
}

std::optional<std::string> env_key(std::string_view name) { return KeyLookup::for_process().get(name); }

}  // namespace tolvar::base

#include "engine/storage.h"

#include "base/desktop_dirs.h"
#include "base/file_meta.h"
#include "base/text.h"

namespace tolvar::engine {

namespace fs = std::filesystem;

namespace {

// TOLVAR_ROOTS: folders separated by ";", blanks around each ignored.
std::vector<fs::path> roots_from(const base::Env& env) {
  std::vector<fs::path> roots;
  const auto value = env.get("TOLVAR_ROOTS");
  if (!value || !base::is_valid_utf8(*value)) return roots;
  std::string_view rest = *value;
  while (true) {
    const auto semi = rest.find(';');
    const auto chunk = base::trim_white_space(rest.substr(0, semi));
    if (!chunk.empty()) roots.emplace_back(std::string(chunk));
    if (semi == std::string_view::npos) return roots;
    rest.remove_prefix(semi + 1);
  }
}

}  // namespace

fs::path models_next_to_program(const std::optional<fs::path>& program_folder, const fs::path& data) {
  if (program_folder) {
    fs::path folder = *program_folder;
    for (int i = 0; i < 4; ++i) {
      const fs::path models = folder / "models";
      if (base::read_file_meta(models / std::string(kAudioModelFile))) return models;
      if (!folder.has_relative_path()) break;
      folder = folder.parent_path();
    }
  }
  return data / "models";
}

Result<settings::Paths> data_dir_or_error(const base::Env& env) {
  const auto data = base::data_folder(env);
  if (!data) return base::fail("no data dir");
  return settings::load_settings(*data, env);
}

Result<Storage> resolve_storage(const base::Env& env) {
  Storage s;
  if (const auto db = env.get("TOLVAR_DB")) {
    s.db = *db;
    if (const auto data = env.non_empty("TOLVAR_DATA")) {
      s.data = *data;
    } else {
      s.data = s.db.parent_path();
    }
    s.roots = roots_from(env);
    if (const auto models = env.get("TOLVAR_MODELS")) {
      s.models = *models;
    } else {
      s.models = models_next_to_program(base::program_folder(), s.data);
    }
    return s;
  }

  auto paths = TRY(data_dir_or_error(env));
  s.db = paths.db;
  s.data = paths.data;
  if (const auto models = env.get("TOLVAR_MODELS")) {
    s.models = *models;
  } else {
    s.models = paths.models;
  }
  s.roots = settings::scan_roots(paths);
  s.paths = std::move(paths);
  return s;
}

}  // namespace tolvar::engine

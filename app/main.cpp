// Tolvar's entry point. For now it finds the data folder, opens (creating
// when new) the library database there and exits; the engine, the window and
// the rest of start-up build on this.

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/env.h"
#include "base/error.h"
#include "base/log.h"
#include "core/store/storage_path.h"
#include "core/store/store.h"

namespace {

namespace fs = std::filesystem;
using tolvar::base::Result;

// TOLVAR_DATA, else the desktop's per-user data folder joined with "Tolvar".
Result<fs::path> data_folder(const tolvar::base::Env& env) {
  if (auto data = env.get("TOLVAR_DATA")) return fs::path(*data);
  if (auto xdg = env.non_empty("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "Tolvar";
  }
  if (auto home = env.non_empty("HOME")) return fs::path(*home) / ".local" / "share" / "Tolvar";
  return tolvar::base::fail("no data dir");
}

// The data folder will hold service keys and account tokens: only its owner
// may look inside. An existing folder keeps the mode it has.
Result<void> create_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path()) {
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected(tolvar::base::from_error_code(ec, fmt::format("create {}", folder.parent_path().string())));
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(tolvar::base::from_error_code(std::error_code(errno, std::generic_category()),
                                                         fmt::format("create {}", folder.string())));
  }
  return {};
}

int run() {
  using tolvar::base::log_line;
  tolvar::base::startup_mark("main");

  auto data = data_folder(tolvar::base::process_env());
  if (!data) {
    log_line(fmt::format("couldn't find the library folders: {}", data.error().chain()));
    return 1;
  }
  if (auto made = create_private_folder(*data); !made) {
    log_line(fmt::format("couldn't find the library folders: {}", made.error().chain()));
    return 1;
  }
  tolvar::base::set_log_path(*data);
  log_line(fmt::format("paths: data folder {}", data->string()));

  const fs::path db_path = *data / "library.db";
  tolvar::core::store::install_storage_resolver([db_path]() -> Result<tolvar::core::store::StorageLocation> {
    return tolvar::core::store::StorageLocation{db_path, std::nullopt};
  });
  auto path = tolvar::core::store::library_store_path().db;
  auto store = tolvar::core::store::Store::open(*path);
  if (!store) {
    log_line(fmt::format("store: couldn't open the library {}: {}", path->string(), store.error().chain()));
    return 1;
  }
  log_line(fmt::format("store: library open at {}", path->string()));
  tolvar::base::startup_mark("library open");
  return 0;
}

}  // namespace

int main() { return run(); }

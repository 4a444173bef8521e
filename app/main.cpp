// Tolvar's entry point. For now it resolves the storage (the data folder,
// its settings and the library database), opens (creating when new) the
// library and exits; the engine, the window and the rest of start-up build
// on this.

#include <optional>

#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"
#include "core/store/storage_path.h"
#include "core/store/store.h"
#include "engine/settings/view_prefs.h"
#include "engine/storage.h"

namespace {

using tolvar::base::Result;
namespace store = tolvar::core::store;

int run() {
  using tolvar::base::log_line;
  tolvar::base::startup_mark("main");

  auto storage = tolvar::engine::resolve_storage();
  if (!storage) {
    log_line(fmt::format("couldn't find the library folders: {}", storage.error().chain()));
    return 1;
  }
  if (!storage->data.empty()) tolvar::base::set_log_path(storage->data);
  log_line(fmt::format("paths: data folder {}", storage->data.string()));
  tolvar::engine::settings::install_protected_folders_loader();

  store::install_storage_resolver([]() -> Result<store::StorageLocation> {
    auto found = TRY(tolvar::engine::resolve_storage());
    std::optional<std::filesystem::path> library;
    if (found.paths) library = found.paths->library;
    return store::StorageLocation{found.db, library};
  });
  auto path = store::library_store_path().db;
  if (!path) {
    log_line("store: no library path");
    return 1;
  }
  auto library = store::Store::open(*path);
  if (!library) {
    log_line(fmt::format("store: couldn't open the library {}: {}", path->string(), library.error().chain()));
    return 1;
  }
  log_line(fmt::format("store: library open at {}", path->string()));
  tolvar::base::startup_mark("library open");
  return 0;
}

}  // namespace

int main() { return run(); }

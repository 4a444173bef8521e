#include "core/store/storage_path.h"

#include <mutex>

namespace tolvar::core::store {

namespace {
std::mutex g_mutex;
StorageResolver g_resolver;
LibraryStorePath g_cache;
}  // namespace

void install_storage_resolver(StorageResolver resolver) {
  std::lock_guard lock(g_mutex);
  g_resolver = std::move(resolver);
}

LibraryStorePath library_store_path() {
  std::lock_guard lock(g_mutex);
  if (!g_cache.resolved) {
    g_cache.resolved = true;
    if (g_resolver) {
      if (auto found = g_resolver()) {
        if (!g_cache.db) g_cache.db = found->db;
        if (!g_cache.library_folder) g_cache.library_folder = found->library_folder;
      }
    }
  }
  return g_cache;
}

std::optional<std::filesystem::path> existing_library_path() {
  auto db = library_store_path().db;
  if (!db) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(*db, ec)) return std::nullopt;
  return db;
}

namespace detail {
void reset_library_store_path_for_tests() {
  std::lock_guard lock(g_mutex);
  g_cache = {};
}
}  // namespace detail

}  // namespace tolvar::core::store

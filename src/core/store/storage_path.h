#pragma once
// Where the library database lies, as storage resolution found it. The engine
// installs the resolver at start-up; the store keeps what it answered once.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"

namespace tolvar::core::store {

struct StorageLocation {
  std::filesystem::path db;
  std::optional<std::filesystem::path> library_folder;
};

using StorageResolver = std::function<base::Result<StorageLocation>()>;

// Installs the resolver that library_store_path calls on its first use.
void install_storage_resolver(StorageResolver resolver);

struct LibraryStorePath {
  std::optional<std::filesystem::path> db;
  std::optional<std::filesystem::path> library_folder;
  bool resolved = false;
};

// The cached database path and Library folder; resolves at most once per
// process, and a failed resolution leaves both empty.
LibraryStorePath library_store_path();

// The database path when that file exists; none otherwise.
std::optional<std::filesystem::path> existing_library_path();

namespace detail {
void reset_library_store_path_for_tests();
}

}  // namespace tolvar::core::store

#pragma once
// The walk that turns the music folders into track rows.

#include <span>
#include <string>

#include "core/store/store.h"

namespace tolvar::core::store {

// Walks each root, registers new and changed music files, marks the tracks
// whose files are gone as missing, re-finds moved files and links duplicates.
Result<ScanSummary> scan_library(Store& store, std::span<const std::string> roots);

// The fingerprint text of a file, in the stored form.
Result<std::string> file_fingerprint(const std::string& path);

}  // namespace tolvar::core::store

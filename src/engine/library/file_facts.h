#pragma once
// What the removal question and the removal itself need to know of songs'
// files: how many are on this computer, how large, where, and the covers,
// cue sheets and lyrics that travel with them.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine::library {

struct RemoveFileFacts {
  std::vector<std::int64_t> ids;  // songs on this computer, in the order asked, each once
  std::vector<std::string> paths;
  std::vector<std::filesystem::path> folders;  // distinct, sorted
  std::uint64_t files = 0;                     // paths that are regular files now
  std::uint64_t bytes = 0;
  std::uint64_t remote = 0;  // songs that live on another device
};

base::Result<RemoveFileFacts> remove_file_facts(core::store::Store& store, std::span<const std::int64_t> ids);

// Decimal units: "1.5 GB", "12 MB", "1000 KB"; never below "1 KB".
std::string size_text(std::uint64_t bytes);

// The companion files of these music files, sorted, each once: those named
// like a song with a companion extension, and the whole rest of a folder
// that holds nothing but companion files.
std::vector<std::filesystem::path> companion_files(std::span<const std::filesystem::path> paths);

}  // namespace tolvar::engine::library

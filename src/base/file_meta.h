#pragma once
// What the file system tells of a file, read with statx so that the creation
// (birth) time is there where the file system records one.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace tolvar::base {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  // Whole milliseconds since the epoch; negative before it.
  std::int64_t millis() const { return seconds * 1000 + nanoseconds / 1000000; }
};

struct FileMeta {
  bool is_regular = false;
  bool is_directory = false;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  std::optional<FileTime> born;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Follows symbolic links unless told not to.
Result<FileMeta> read_file_meta(const std::filesystem::path& path, bool follow_links = true);

// Whether anything at all is at the path: a file, a folder, a link (even
// one that leads nowhere).
bool something_at(const std::filesystem::path& path);

}  // namespace tolvar::base

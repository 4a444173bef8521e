#pragma once
// The small files that start-up, the single-instance lock and crash handling
// keep in the data folder are read and written whole and best effort: a
// failure never stops the program.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::app {

// Replaces the file's content (creating it, permission bits 0666 less the
// file-creation mask); false when that failed.
bool write_whole_file(const std::filesystem::path& file, std::string_view text);

// The file's bytes; none when it can't be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

}  // namespace tolvar::app

#pragma once
// Reading a small file whole: settings, preferences, key files and the notes
// start-up keeps in the data folder. Any of them may have been written by
// another program, so the size is capped before the text is held.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace tolvar::base {

inline constexpr std::size_t kWholeFileMaxBytes = 16u << 20;

// The file's bytes. A missing file fails with kind
// std::errc::no_such_file_or_directory, one larger than `max_bytes` with
// std::errc::file_too_large; the texts are the system's own messages.
Result<std::string> read_whole_file(const std::filesystem::path& file, std::size_t max_bytes = kWholeFileMaxBytes);

}  // namespace tolvar::base

#pragma once
// The SHA-256 of a file's bytes, read in 1 MiB pieces so large files never
// sit in memory whole.

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tolvar::base {

// Lower-case hexadecimal, 64 characters; the error of opening or reading.
Result<std::string> sha256_file(const std::filesystem::path& file);

}  // namespace tolvar::base

#pragma once
// How many songs the clean slate moved that can still be moved back.

#include <cstdint>
#include <filesystem>

namespace tolvar::engine::inbox {

// Opens its own connection; 0 when the library can't be read.
std::int32_t unslate_count(const std::filesystem::path& db);

}  // namespace tolvar::engine::inbox

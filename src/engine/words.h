#pragma once
// How the engine words counts in the texts the user reads.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvar::engine {

// "{count} {noun}", with "s" unless the count is exactly 1: "1 track",
// "0 tracks", "12 tracks".
std::string plural(std::uint64_t count, std::string_view noun);

// The ending alone: "" for exactly 1, else "s".
inline const char* plural_s(std::uint64_t count) { return count == 1 ? "" : "s"; }

}  // namespace tolvar::engine

#pragma once
// The key the player and the listen pass use for the playing file.

#include <cstdint>
#include <string_view>

namespace tolvar::engine::listening {

// SipHash-1-3 of the path's bytes (zero key), lowest bit set so it is never 0.
std::uint64_t playing_path_hash(std::string_view path);

}  // namespace tolvar::engine::listening

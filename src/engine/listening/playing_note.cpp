#include "engine/listening/playing_note.h"

#include <span>

#include "base/siphash.h"

namespace tolvar::engine::listening {

std::uint64_t playing_path_hash(std::string_view path) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(path.data()), path.size());
  return base::siphash13(bytes) | 1u;
}

}  // namespace tolvar::engine::listening

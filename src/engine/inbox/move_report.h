#pragma once
// The sentence that tells what a move from the Inbox into the Library did.

#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::engine::inbox {

struct MoveTally {
  std::uint64_t moved = 0;
  std::uint64_t kept_as_duplicates = 0;
  std::uint64_t already_in_library = 0;
  std::vector<std::string> failed;
  std::vector<std::string> names_not_written;
  std::uint64_t originals_in_use = 0;
};

std::string move_report(const std::string& name, const MoveTally& tally);

}  // namespace tolvar::engine::inbox

#pragma once
// The one-time wipe of tags gathered under the older tagging rules.

#include <cstdint>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace tolvar::core::store {

struct CleanSlateCounts {
  std::uint64_t text_tag = 0;
  std::uint64_t track_field = 0;
  std::uint64_t popularity = 0;
  std::uint64_t tag_proposal = 0;
  std::uint64_t partial_flags = 0;
};

// "CleanSlateCounts { text_tag: 0, … }", as the log shows it.
std::string debug_text(const CleanSlateCounts& c);

// None when the wipe happened before; else what it removed.
Result<std::optional<CleanSlateCounts>> run_clean_slate(Store& store);

}  // namespace tolvar::core::store

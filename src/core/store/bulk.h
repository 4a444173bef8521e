#pragma once
// One 64-bit hash over everything in the library that the galaxy is drawn
// from, so a pass can tell whether the galaxy needs drawing again.

#include <cstdint>

#include "core/store/store.h"

namespace tolvar::core::store {

// SipHash-1-3 with key 0 over the tracks, vectors, tags, overrides,
// popularity, ratings and a file's own tags. The value means something only
// next to another of the same program run; it is never stored.
Result<std::uint64_t> library_content_hash(Store& store);

}  // namespace tolvar::core::store

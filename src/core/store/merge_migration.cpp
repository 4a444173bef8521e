#include "core/store/merge_migration.h"

namespace tolvar::core::store {

// The conversion arrives with album merges. Until then it converts nothing and,
// above all, leaves album_merge_mig empty, so the real conversion still runs
// on the first open after it lands.
Result<std::uint64_t> migrate_merges(Store&) { return std::uint64_t{0}; }

}  // namespace tolvar::core::store

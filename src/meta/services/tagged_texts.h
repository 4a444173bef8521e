#pragma once
// Shared tags take part in a song's text, so when they change the songs
// that carry them need their text vectors computed again.

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::services {

// Marks every song that has shared tags as needing a new text vector.
base::Result<void> mark_tagged_texts_dirty(core::store::Store& store);

}  // namespace tolvar::meta::services

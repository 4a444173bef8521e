#include "core/store/store.h"

namespace tolvar::core::store {

// Ignored issues and their portable scopes arrive with the To Do store; an
// older library's scopes are rewritten then, on its next upgrade.
Result<void> Store::upgrade_ignore_scopes() { return {}; }

}  // namespace tolvar::core::store

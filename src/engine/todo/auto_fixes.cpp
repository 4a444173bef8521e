#include "engine/todo/auto_fixes.h"

namespace tolvar::engine {

void todo_auto_fixes(core::store::Store& /*store*/, const WorkerContext& /*context*/) {}

}  // namespace tolvar::engine

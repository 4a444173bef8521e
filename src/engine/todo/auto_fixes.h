#pragma once
// The To Do fixes the user's rules let run on their own after a scan or a
// refile.

namespace tolvar::core::store {
class Store;
}

namespace tolvar::engine {

struct WorkerContext;

// Applies the automatic To Do fixes and starts the passes that follow them.
// Nothing runs yet: the automatic fixes aren't part of the program yet.
void todo_auto_fixes(core::store::Store& store, const WorkerContext& context);

}  // namespace tolvar::engine

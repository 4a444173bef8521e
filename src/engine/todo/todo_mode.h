#pragma once
// The To Do review presets: the switches each one stores in the view
// preferences, every write noted for the user's other devices.

namespace tolvar::engine::todo {

// 0 approves fixes on its own, 1 suggests them for review, 2 and above leaves
// them to the user; below 0 keeps the current preferences. Every check's rule
// becomes "manual" whatever the preset. Write failures are dropped.
void set_todo_mode(int preset);

}  // namespace tolvar::engine::todo

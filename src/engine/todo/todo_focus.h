#pragma once
// The album the To Do review should open on next: another screen names it,
// the review takes it when it shows.

#include <optional>
#include <string>

namespace tolvar::engine::todo {

// Keeps the album key, replacing an earlier one.
void todo_focus_album(const std::string& key);
// The kept key, left in place.
std::optional<std::string> todo_focused_album();

}  // namespace tolvar::engine::todo

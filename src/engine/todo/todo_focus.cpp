#include "engine/todo/todo_focus.h"

#include <mutex>

namespace tolvar::engine::todo {

namespace {

std::mutex g_lock;
std::optional<std::string> g_key;

}  // namespace

void todo_focus_album(const std::string& key) {
  std::lock_guard lock(g_lock);
  g_key = key;
}

std::optional<std::string> todo_focused_album() {
  std::lock_guard lock(g_lock);
  return g_key;
}

}  // namespace tolvar::engine::todo

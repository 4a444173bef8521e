#include "engine/todo/todo_mode.h"

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/settings/view_prefs.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::engine::todo {

namespace {

void set_text(std::string_view key, std::string text) {
  core::settings::set_view_pref(key, nlohmann::json(std::move(text)));
}

}  // namespace

void set_todo_mode(int preset) {
  if (preset < 0) return;
  const int p = preset > 2 ? 2 : preset;
  static constexpr const char* kTags[] = {"auto_approve", "auto_review", "manual"};
  static constexpr const char* kArt[] = {"auto", "wizard", "none"};
  const std::string write_files = p < 2 ? "true" : "false";
  set_text("todo.tags", kTags[p]);
  set_text("todo.art", kArt[p]);
  set_text("todo.write_files", write_files);
  set_text("todo.online", write_files);
  set_text("todo.upload", "true");
  set_text("todo.titles", "keep");
  set_text("todo.numbering", "");
  for (std::size_t k = 0; k < meta::todo::kIssueKindCount; ++k) {
    const auto name = meta::todo::issue_kind_name(static_cast<meta::todo::IssueKind>(k));
    set_text(fmt::format("todo.rule.{}", name), "manual");
  }
}

}  // namespace tolvar::engine::todo

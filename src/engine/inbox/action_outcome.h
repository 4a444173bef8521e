#pragma once
// The immediate answer of an Inbox action that starts work in the
// background.

#include <cstdint>
#include <string>

namespace tolvar::engine::inbox {

struct InboxActionOutcome {
  enum class Kind { confirm, nothing, refused, started };
  Kind kind = Kind::nothing;
  std::string text;
  std::uint64_t count = 0;  // the open To Do items a confirm is about

  static InboxActionOutcome nothing() { return {}; }
  static InboxActionOutcome refused(std::string text) { return {Kind::refused, std::move(text), 0}; }
  static InboxActionOutcome started(std::string text) { return {Kind::started, std::move(text), 0}; }
  static InboxActionOutcome confirm(std::string text, std::uint64_t count) {
    return {Kind::confirm, std::move(text), count};
  }
  friend bool operator==(const InboxActionOutcome&, const InboxActionOutcome&) = default;
};

// "nothing", "refused", "started" or "confirm".
const char* outcome_kind_name(InboxActionOutcome::Kind kind);

}  // namespace tolvar::engine::inbox

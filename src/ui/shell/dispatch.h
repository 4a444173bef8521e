#pragma once
// The dispatch frame every area's dispatcher is built from: a table of its
// commands matched by full name, commands that run as tasks on the command
// run time or are answered at once, and the decoding of arguments from the
// call's JSON object with the texts the page sees when that fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ui/shell/call.h"
#include "ui/shell/command_table.h"

namespace tolvar::ui {

// One command: its declarative row and the body that answers it. The body
// runs only once the call's arguments have passed the row's check, at once
// or inside a task of the command run time as the row says; a body that
// throws in a task rejects the call with the failure's message, logged.
struct CommandEntry {
  const CommandSpec& spec;
  void (*body)(Call& call);
};

// Hands the call to the entry of its full name (exact, case-sensitive);
// false, with the call released unanswered, when no entry has that name.
bool dispatch_among(std::span<const CommandEntry> commands, Call call);

// Checks every argument of `spec` in order; the first that fails gives the
// page's text (the same texts as `arg`).
base::Result<void> check_args(const CommandSpec& spec, const Call& call);

// The argument `key` of the call, decoded as T. Supported: bool,
// std::string, std::uint8_t, std::int32_t, std::uint32_t, std::int64_t,
// std::uint64_t, float, double, nlohmann::json (any value), and
// std::optional of each but the last (absent or null gives none). Errors
// carry the texts the page receives:
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
template <class T>
base::Result<T> arg(const Call& call, std::string_view key);

// Rejects the call with the error's text and answers false when `result`
// failed; a dispatcher or task then stops there.
template <class T>
bool arg_ok(Call& call, const base::Result<T>& result) {
  if (result) return true;
  call.reject(result.error().text());
  return false;
}

}  // namespace tolvar::ui

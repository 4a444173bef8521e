#include "engine/inbox/move_report.h"

#include <fmt/format.h>

namespace tolvar::engine::inbox {

namespace {

std::string songs(std::uint64_t n) { return n == 1 ? std::string("1 song") : fmt::format("{} songs", n); }

}  // namespace

std::string move_report(const std::string& name, const MoveTally& t) {
  std::string text;
  if (t.moved == 0 && t.kept_as_duplicates == 0 && (t.already_in_library > 0 || !t.failed.empty())) {
    text = fmt::format("Nothing was moved: {} of {} stayed in the Inbox.", songs(t.already_in_library + t.failed.size()),
                       name);
  } else {
    text = fmt::format("Moved {} of {} to your Library.", songs(t.moved), name);
  }
  if (t.kept_as_duplicates > 0) {
    text += fmt::format(" {} already there (kept in Inbox/Duplicates).", songs(t.kept_as_duplicates));
  }
  if (t.already_in_library > 0) {
    text += fmt::format(" {} already in your Library: left in the Inbox, see Possible duplicates in Tags.",
                        songs(t.already_in_library));
  }
  if (t.originals_in_use > 0) {
    text += t.originals_in_use == 1
                ? std::string(" 1 original is still in use and will be removed once it's free.")
                : fmt::format(" {} originals are still in use and will be removed once they're free.",
                              t.originals_in_use);
  }
  if (!t.failed.empty()) text += fmt::format(" {} not moved: {}.", songs(t.failed.size()), t.failed.front());
  if (!t.names_not_written.empty()) {
    text += fmt::format(" {} filed without writing the names into the file: {}.", songs(t.names_not_written.size()),
                        t.names_not_written.front());
  }
  return text;
}

}  // namespace tolvar::engine::inbox

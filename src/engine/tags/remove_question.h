#pragma once
// The question shown before songs are removed, and the one removal waiting
// for the user's answer.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "engine/library/removal.h"

namespace tolvar::engine::tags {

struct RemoveQuestion {
  std::string what;
  std::string name;
  std::string summary;
  std::string place;
  std::string note;
  bool can_trash = false;
  std::string trash_off;
  bool synced = false;
  bool nothing = false;
  std::vector<std::int64_t> ids;
  friend bool operator==(const RemoveQuestion&, const RemoveQuestion&) = default;
};

inline constexpr const char* kWriteFilesOff =
    "Write into files is off, so this only takes them off your list. The files stay where they are.";

// The question for removing these songs; on success it becomes the pending
// removal, replacing any earlier one. A failure leaves the pending removal
// as it was.
base::Result<RemoveQuestion> build_remove_question(const std::vector<std::int64_t>& track_ids,
                                                   const std::string& label);

// Takes the Recycle Bin offer back when the asking screen may not change
// music files.
RemoveQuestion remove_prompt_note(RemoveQuestion question, bool may_write);

// Replaces the pending removal; none empties it.
void set_remove_prompt(std::optional<library::RemovalRequest> request);

// Takes the pending removal out, leaving none.
std::optional<library::RemovalRequest> take_pending_removal();

// The same, but only when the pending removal is of exactly these songs; a
// removal asked for elsewhere since then stays where it is.
std::optional<library::RemovalRequest> take_pending_removal(const std::vector<std::int64_t>& only_ids);

}  // namespace tolvar::engine::tags

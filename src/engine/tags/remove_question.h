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

// The question for removing these songs; on success it becomes the pending
// removal, replacing any earlier one. Gathering what a removal needs isn't
// there yet, so for now it fails and leaves the pending removal alone.
base::Result<RemoveQuestion> build_remove_question(const std::vector<std::int64_t>& track_ids,
                                                   const std::string& label);

// Replaces the pending removal; none empties it.
void set_remove_prompt(std::optional<library::RemovalRequest> request);

// Takes the pending removal out, leaving none.
std::optional<library::RemovalRequest> take_pending_removal();

}  // namespace tolvar::engine::tags

#pragma once
// Saving a small file the program owns (settings.json, view.json, ui.json) so
// that a crash, a full disk or a second writer never leaves it torn: the new
// bytes go to a temporary file of their own beside it (created exclusively,
// so no two saves share one), are flushed, renamed over the file, and the
// folder is flushed. Saves of one file take turns within the process.

#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/error.h"

namespace tolvar::core::folders {

// The turn to change one file. Held by a caller that reads the file, changes
// it and saves it, so that no other save comes in between; save_durably
// takes it too (the same thread may hold it already).
class SaveTurn {
 public:
  explicit SaveTurn(const std::filesystem::path& file);

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Replaces `file` with `bytes` as said above, through the write guard. On
// failure the file is as it was and the temporary file is gone.
base::Result<void> save_durably(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tolvar::core::folders

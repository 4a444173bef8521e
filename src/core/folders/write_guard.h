#pragma once
// The one question every file change asks first: may the program touch this
// path right now? Answered from the process-wide switches (folder_state.h),
// the calling thread's allowed-write scopes and the data folder, which is
// always writable.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tolvar::core::folders {

// None: the path may be touched. Otherwise the refusal, whose text is the
// path itself.
std::optional<std::string> write_refusal(const std::filesystem::path& path);

// A refusal as an error: kind std::errc::permission_denied, text the path.
base::Error refusal_error(std::string refusal);

// Allowed-write scopes, counted per thread: while one is open on a thread,
// "Write into files" being off doesn't stop that thread's writes. They never
// lift Hands-off mode or the account hold. Work handed to another thread is
// not covered. Closing more often than opening leaves the count at 0.
//   user action: explicit moves and renames the user asked for, filing, To Do fixes
//   cover: recording an album's cover and embedding it
//   sync transfer: song files fetched from the user's other devices
void allow_writes_begin();
void allow_writes_end();
void cover_writes_begin();
void cover_writes_end();
void sync_writes_begin();
void sync_writes_end();

enum class WriteScope { user_action, cover, sync_transfer };

// Opens a scope for its lifetime, so that every way out closes it.
class ScopedWrites {
 public:
  explicit ScopedWrites(WriteScope scope);
  ~ScopedWrites();
  ScopedWrites(const ScopedWrites&) = delete;
  ScopedWrites& operator=(const ScopedWrites&) = delete;

 private:
  WriteScope scope_;
};

}  // namespace tolvar::core::folders

#pragma once
// Moving the music folder: every file below the old folder goes to the same
// relative place below the new one, and every song's stored path follows
// its file, without losing a file and without leaving the library pointing
// at a file that isn't there. A move within one file system is a rename;
// across file systems a copy under a working name is proven identical to
// the source before it takes the final name and the source goes. Each
// song's move is journaled, so a move cut short is settled at the next
// start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_meta.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::organize {

struct Relocation {
  std::filesystem::path old_folder;
  std::filesystem::path new_folder;
  core::store::Store* store = nullptr;
  // Replacing a bad copy failed while its journal row stays open: the
  // folder move must not replay the journal at its end.
  bool copy_again_failed = false;
};

enum class RelocateKind {
  moved,
  // The destination holds something else; nothing changed.
  clash,
  // The song points at the new place but the source couldn't be removed;
  // its journal row stays for the next start.
  source_left,
  // The rename failed with the destination free: call again copying.
  copy_instead,
  // The source went before its turn.
  source_gone,
};

struct RelocateOutcome {
  RelocateKind kind = RelocateKind::moved;
  std::filesystem::path destination;
  friend bool operator==(const RelocateOutcome&, const RelocateOutcome&) = default;
};

base::Result<RelocateOutcome> move_to_new_root(Relocation& relocation, const std::filesystem::path& source,
                                               bool renaming_allowed);

// Copies the file to `copy` and proves it: same length, same bytes, the
// source's modification time, flushed. A source that changes while it is
// copied is copied once more. The source's metadata as read after the
// copy; on a failure no copy is left.
base::Result<base::FileMeta> verified_copy(const std::filesystem::path& source, const std::filesystem::path& copy,
                                           const base::FileMeta& before);

// Whether the two files hold the same bytes.
base::Result<bool> same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes the empty folders below `folder`, deepest first, the folder
// itself too when it ends up empty; kept and protected folders stay.
void prune_empty_tree(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& keep);

// Points every song whose file went at the same file on the other side of
// a folder move, in both directions, then rewrites the side tables' paths.
// The number of songs that followed their files.
base::Result<std::uint64_t> relocate_library(core::store::Store& store, const std::filesystem::path& old_folder,
                                             const std::filesystem::path& new_folder);

// Whether a song that isn't on another device still points into the folder.
base::Result<bool> any_track_under(core::store::Store& store, const std::filesystem::path& folder);

}  // namespace tolvar::meta::organize

#pragma once
// Moving a song's file and tidying up behind it. These touch files only;
// their callers record new paths in the library. Every change is put to the
// write guard first and offered to the file-operation hook.
//
// A move never replaces a file that is already at the destination, nor
// deletes one: the rename refuses to replace, a copy across file systems is
// created new and is on disk (file and folder flushed) before the source is
// removed.

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace tolvar::meta::organize {

// Renames within one file system; fails rather than replace anything at
// `to`. Both paths are put to the guard.
base::Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the file, or where that can't be done (another file system)
// copies it under its working name (partial_path_for), checks the copy's
// length, renames it to `destination` and removes the source. On failure the
// source stays and no copy is left behind; a crash can leave a partial
// working copy, never a partial file under the destination's name.
base::Result<void> copy_then_remove(const std::filesystem::path& source, const std::filesystem::path& destination);

// Copies the file into a new file that must not exist yet, with its
// permission bits, flushed to disk with its folder unless told not to (a
// working copy that is rewritten and flushed anyway); only `destination` is
// guarded. A partial copy is removed again. The tag writers stage their
// working copies through here.
base::Result<void> copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                                    bool flush_to_disk = true);

// Where a copy across file systems is made before it takes the
// destination's name: ".{name}.tolvar-tmp.part" beside it (scans and carries
// pass over the marker).
std::filesystem::path partial_path_for(const std::filesystem::path& destination);

// Flushes a folder's entries to disk (a file system with nothing to flush
// for a folder is no error).
base::Result<void> sync_folder(const std::filesystem::path& folder);

// Takes the song's companions (side files of the old folder whose stem is
// the song's old stem, in any letter case) to its new folder under its new
// stem, each keeping its own extension. The new paths, in the order moved.
// Each companion is moved on its own: a crash part-way leaves some carried
// and some behind, and the one being carried behind (with at most a partial
// working copy in the new folder) or, between its copy taking its new name
// and the old one's removal, whole in both places. Never a cut-short file
// under a real name.
std::vector<std::filesystem::path> carry_companions(const std::filesystem::path& old_path,
                                                    const std::filesystem::path& new_path);

// Walks up from the folder the song left, within `root`: carries each
// folder's side files to the song's new folder and removes the folder, until
// a folder still holds music, must stay (the root, its Duplicates folder, a
// protected folder, the new folder or one above it) or won't go. The side
// files carried.
std::vector<std::filesystem::path> tidy_after_move(const std::filesystem::path& old_path,
                                                   const std::filesystem::path& new_folder,
                                                   const std::filesystem::path& root);

namespace detail {

// The points between the steps of a song's move, announced to a hook that
// tests install to stop the process there.
enum class MoveStep {
  journal_opened,
  renamed,
  copy_begun,
  copy_synced,
  source_removed,
  path_recorded,
  journal_closed,
  companions_carried,
  tidied,
  // The same steps for each companion or side file carried.
  carry_renamed,
  carry_copy_begun,
  carry_placed,
  carry_source_removed,
  // A filing's working copy is whole and checked beside its destination.
  staged,
};
using MoveStepHook = void (*)(MoveStep);
void set_move_step_hook(MoveStepHook hook);
void move_step(MoveStep step);

}  // namespace detail

}  // namespace tolvar::meta::organize

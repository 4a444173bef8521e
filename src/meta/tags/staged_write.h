#pragma once
// A tag write never changes the song file itself until it is proven: the
// new tags go into a copy beside the file (".{stem}.tolvar-tmp.{ext}", the
// extension last so the format still reads), which is flushed, checked and
// only then renamed over the file. Whatever fails before the rename leaves
// the file byte for byte as it was. Writers of one file take turns.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "meta/tags/tag_file.h"

namespace tolvar::meta::tags {

// The turn of one file among our writers, held for the whole write. Paths
// that lead to the same file share one turn.
class FileTurn {
 public:
  explicit FileTurn(const std::filesystem::path& path);
  ~FileTurn();
  FileTurn(const FileTurn&) = delete;
  FileTurn& operator=(const FileTurn&) = delete;

  struct Slot;

 private:
  std::string key_;
  Slot* slot_;
};

// The working copy's name for a file: ".{stem}.tolvar-tmp{.ext}" beside it.
// A stem too long for the marker to fit in one name is cut and given a
// short hash of the whole stem, so long names that start alike still get
// copies of their own.
std::filesystem::path staged_path_for(const std::filesystem::path& file);

// What tells whether another program changed a file while we worked on a
// copy of it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class StagedWrite {
 public:
  // Copies the file (the target of a symbolic link, so the link survives)
  // to its working copy with the same permission bits, and the same owner
  // and group where this process may set them. Refuses a file this process
  // may not write: replacing it through its folder would get round its
  // permissions. The caller holds the file's turn, so a working copy
  // already there was left by a run that died, and is replaced.
  static base::Result<StagedWrite> begin(const FileTurn& turn, const std::filesystem::path& path);

  StagedWrite(StagedWrite&& other) noexcept;
  StagedWrite& operator=(StagedWrite&&) = delete;
  StagedWrite(const StagedWrite&) = delete;
  ~StagedWrite();

  // The file as the caller named it, and the one that is replaced.
  const std::filesystem::path& shown() const { return shown_; }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& staged() const { return staged_; }

  // The tag library's file over the working copy, opened through the write
  // guard; writes through it report their failures.
  base::Result<OpenTagFile> open(AudioFormat format) const;

  // Flushes the working copy to disk.
  base::Result<void> flush() const;

  // Renames the working copy over the file and flushes the folder. Refuses,
  // leaving the file as it is, when the file changed since the copy was
  // made: the rename would silently drop another program's edit.
  base::Result<void> replace_original();

 private:
  StagedWrite(std::filesystem::path shown, std::filesystem::path target, std::filesystem::path staged,
              FileIdentity original)
      : shown_(std::move(shown)), target_(std::move(target)), staged_(std::move(staged)), original_(original) {}

  std::filesystem::path shown_;
  std::filesystem::path target_;
  std::filesystem::path staged_;
  FileIdentity original_;
  bool live_ = true;
};

}  // namespace tolvar::meta::tags

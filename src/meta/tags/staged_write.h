#pragma once
// A tag write never changes the song file itself until it is proven: the
// new tags go into a copy beside the file (".{stem}.tolvar-tmp.{ext}", the
// extension last so the format still reads), which is flushed, checked and
// only then renamed over the file. Whatever fails before the rename leaves
// the file byte for byte as it was. Writers of one file take turns.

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
std::filesystem::path staged_path_for(const std::filesystem::path& file);

class StagedWrite {
 public:
  // Copies the file (the target of a symbolic link, so the link survives)
  // to its working copy with the same permission bits. The caller holds the
  // file's turn, so a working copy already there was left by a run that
  // died, and is replaced.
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

  // Renames the working copy over the file and flushes the folder.
  base::Result<void> replace_original();

 private:
  StagedWrite(std::filesystem::path shown, std::filesystem::path target, std::filesystem::path staged)
      : shown_(std::move(shown)), target_(std::move(target)), staged_(std::move(staged)) {}

  std::filesystem::path shown_;
  std::filesystem::path target_;
  std::filesystem::path staged_;
  bool live_ = true;
};

}  // namespace tolvar::meta::tags

#pragma once
// A recursive folder watcher over inotify. One reader thread per watcher
// waits on the inotify descriptor and a stop descriptor (at most 250 ms at a
// time), keeps the watch of every folder below the root up to date and hands
// each notice to a callback on that thread.
//
// Folders: a created or moved-in folder is watched first and only then
// reported, so a receiver that lists it misses nothing written meanwhile; a
// renamed one is watched again under its new name; one moved out is
// unwatched. When the kernel's queue overflows, the watches are added again
// and the root itself is reported as created, so a receiver that lists it
// still sees everything whose notice was lost.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"

namespace tolvar::platform::inotify {

enum class NoticeKind { created, modified };

struct Notice {
  NoticeKind kind = NoticeKind::created;
  std::filesystem::path path;
  bool is_folder = false;
};

struct WatchOptions {
  // Folders that are neither watched nor reported (checked for every folder
  // below the root). Links are never followed.
  std::function<bool(const std::filesystem::path&)> skip_folder;
  // Runs on the reader thread for every created or changed entry.
  std::function<void(const Notice&)> on_notice;
};

class Watcher {
 public:
  // Watches `root` and everything below it. Fails when inotify can't be set
  // up or the root can't be watched (the watch limit is named when it is the
  // cause); nothing keeps running then.
  static base::Result<std::unique_ptr<Watcher>> start(const std::filesystem::path& root, WatchOptions options);

  // Stops the reader thread and waits for it.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Folders watched right now.
  std::size_t watch_count() const;

  // Tests only: holds the reader before its next read until released, so the
  // kernel's queue can be made to overflow.
  void hold_reader_for_test(bool hold);

  struct State;

 private:
  explicit Watcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolvar::platform::inotify

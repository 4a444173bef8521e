#include "meta/organize/file_moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/organized_paths.h"
#include "meta/organize/side_files.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;

namespace detail {
namespace {
std::atomic<MoveStepHook> g_step_hook{nullptr};
// Carrying companions and side files uses the same move as the song; its
// steps are announced as the carrying's own. A tag writer's working copy
// announces none.
enum class StepMode { song, carrying, silent };
thread_local StepMode t_mode = StepMode::song;

MoveStep as_carried(MoveStep step) {
  switch (step) {
    case MoveStep::renamed: return MoveStep::carry_renamed;
    case MoveStep::copy_begun: return MoveStep::carry_copy_begun;
    case MoveStep::copy_synced: return MoveStep::carry_placed;
    case MoveStep::source_removed: return MoveStep::carry_source_removed;
    default: return step;
  }
}
}  // namespace

void set_move_step_hook(MoveStepHook hook) { g_step_hook.store(hook); }

void move_step(MoveStep step) {
  if (t_mode == StepMode::silent) return;
  if (t_mode == StepMode::carrying) step = as_carried(step);
  if (auto hook = g_step_hook.load()) hook(step);
}
}  // namespace detail

namespace {

class StepsAs {
 public:
  explicit StepsAs(detail::StepMode mode) : saved_(detail::t_mode) { detail::t_mode = mode; }
  ~StepsAs() { detail::t_mode = saved_; }
  StepsAs(const StepsAs&) = delete;
  StepsAs& operator=(const StepsAs&) = delete;

 private:
  detail::StepMode saved_;
};

constexpr std::size_t kCopyChunk = 256 * 1024;

using folders::errno_error;

std::optional<base::Error> refused(const fs::path& p) {
  if (auto refusal = folders::write_refusal(p)) return folders::refusal_error(std::move(*refusal));
  return std::nullopt;
}

using base::something_at;




// Copies contents and permission bits into a file that must not exist yet,
// and, when asked, flushes it and its folder to disk. A partial copy is
// removed again.
Result<void> copy_new_file(const fs::path& from, const fs::path& to, bool flush_to_disk) {
  const int in_fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) return errno_error(errno);
  folders::FileHandle in(in_fd);
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) return errno_error(errno);

  const int out_fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out_fd < 0) return errno_error(errno);
  folders::FileHandle out(out_fd);

  auto copied = [&]() -> Result<void> {
    std::vector<char> buf(kCopyChunk);
    bool first = true;
    for (;;) {
      const ssize_t n = ::read(in.fd(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error(errno);
      }
      if (n == 0) break;
      TRY(folders::write_all(out.fd(), std::as_bytes(std::span(buf.data(), static_cast<std::size_t>(n)))));
      if (first) {
        first = false;
        detail::move_step(detail::MoveStep::copy_begun);
      }
    }
    if (::fchmod(out.fd(), st.st_mode & 0777) != 0) return errno_error(errno);
    if (flush_to_disk && ::fsync(out.fd()) != 0) return errno_error(errno);
    if (::close(out.release()) != 0) return errno_error(errno);
    return flush_to_disk ? sync_folder(to.parent_path()) : Result<void>{};
  }();
  if (!copied) {
    out = folders::FileHandle();
    (void)folders::guarded_remove_file(to);
  }
  return copied;
}

// The guard is asked about the destination only; the source is read.
Result<void> guarded_copy_new(const fs::path& from, const fs::path& to, bool flush_to_disk = true) {
  if (auto e = refused(to)) return std::unexpected(std::move(*e));
  if (auto* hook = folders::file_ops_hook()) {
    if (something_at(to)) return errno_error(EEXIST);
    if (auto r = hook->copy_file(from, to)) {
      if (!*r) return std::unexpected(std::move(r->error()));
      return {};
    }
  }
  return copy_new_file(from, to, flush_to_disk);
}

bool same_path(const fs::path& a, const fs::path& b) { return base::path_inside(a, b) && base::path_inside(b, a); }

bool must_stay(const fs::path& folder, const fs::path& new_folder, const fs::path& root) {
  return same_path(folder, root) || !base::path_inside(folder, root) || base::path_inside(folder, root / "Duplicates") ||
         same_path(folder, new_folder) || base::path_inside(new_folder, folder) || folders::in_protected_folder(folder) ||
         holds_music(folder);
}

// The walk goes on to a parent only when it holds no other album folders,
// unless side files at its top say it was the album's own.
bool parent_worth_walking(const fs::path& parent) {
  bool has_folder = false;
  bool has_side_file = false;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) {
      has_folder = true;
    } else if (it->is_regular_file(entry_ec) && is_side_file(it->path())) {
      has_side_file = true;
    }
  }
  return !has_folder || has_side_file;
}

}  // namespace

Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (auto e = refused(from)) return std::unexpected(std::move(*e));
  if (auto e = refused(to)) return std::unexpected(std::move(*e));
  if (auto* hook = folders::file_ops_hook()) {
    if (something_at(to)) return errno_error(EEXIST);
    if (auto r = hook->rename(from, to)) return std::move(*r);
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return errno_error(err);
  // A file system that can't refuse to replace on rename: a hard link can't
  // replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno_error(errno);
  if (::unlink(from.c_str()) != 0) {
    const int unlink_err = errno;
    ::unlink(to.c_str());
    return errno_error(unlink_err);
  }
  return {};
}

Result<void> copy_then_remove(const fs::path& source, const fs::path& destination) {
  if (rename_no_replace(source, destination)) {
    detail::move_step(detail::MoveStep::renamed);
    return {};
  }

  // The copy is made under a working name and takes the file's own name only
  // once it is whole and on disk, so a copy cut short by a crash is never
  // taken for the file. A working copy left by a run that died is ours.
  const std::string src_text = base::path_text(source);
  const fs::path partial = partial_path_for(destination);
  if (something_at(partial)) (void)folders::guarded_remove_file(partial);
  if (auto copied = guarded_copy_new(source, partial); !copied) {
    return std::unexpected(
        covers::file_error_ctx(copied.error(), fmt::format("copy {} → {}", src_text, base::path_text(destination))));
  }
  auto drop_partial = [&] { (void)folders::guarded_remove_file(partial); };
  const auto src_meta = base::read_file_meta(source);
  if (!src_meta) {
    drop_partial();
    return std::unexpected(src_meta.error());
  }
  const auto partial_meta = base::read_file_meta(partial);
  if (!partial_meta) {
    drop_partial();
    return std::unexpected(partial_meta.error());
  }
  if (src_meta->size != partial_meta->size) {
    drop_partial();
    return base::fail(fmt::format("copy of {} is incomplete", src_text));
  }
  if (auto placed = rename_no_replace(partial, destination); !placed) {
    drop_partial();
    return std::unexpected(
        covers::file_error_ctx(placed.error(), fmt::format("copy {} → {}", src_text, base::path_text(destination))));
  }
  (void)sync_folder(destination.parent_path());
  detail::move_step(detail::MoveStep::copy_synced);

  // The copy is ours (it was created new), so removing it on a failure
  // below can't take anyone else's file.
  auto drop_copy = [&] { (void)folders::guarded_remove_file(destination); };
  if (auto removed = folders::guarded_remove_file(source); !removed) {
    drop_copy();
    return std::unexpected(covers::file_error_ctx(removed.error(), fmt::format("remove {}", src_text)));
  }
  detail::move_step(detail::MoveStep::source_removed);
  return {};
}

Result<void> copy_to_new_file(const fs::path& source, const fs::path& destination, bool flush_to_disk) {
  StepsAs quiet(detail::StepMode::silent);
  return guarded_copy_new(source, destination, flush_to_disk);
}

fs::path partial_path_for(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + ".tolvar-tmp.part");
}

Result<void> sync_folder(const fs::path& folder) {
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  folders::FileHandle handle(fd);
  // Some file systems have nothing to flush for a folder and say so.
  if (::fsync(handle.fd()) != 0 && errno != EINVAL) return errno_error(errno);
  return {};
}


std::vector<fs::path> carry_companions(const fs::path& old_path, const fs::path& new_path) {
  StepsAs carrying(detail::StepMode::carrying);
  std::vector<fs::path> carried;
  const fs::path old_folder = old_path.parent_path();
  const fs::path new_folder = new_path.parent_path();
  if (old_folder.empty() || old_path.stem().empty() || new_folder.empty()) return carried;
  const std::string key = base::to_lower_full(base::path_text(old_path.stem()));
  const std::string new_stem = new_path.stem().native();

  // Listed first, so that a companion renamed within the same folder is not
  // met again.
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(old_folder, ec);
  if (ec) return carried;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) && it->is_regular_file(entry_ec)) entries.push_back(it->path());
  }

  for (const auto& entry : entries) {
    if (!is_side_file(entry) || has_temp_marker(entry.native())) continue;
    const fs::path stem = entry.stem();
    if (stem.empty() || base::to_lower_full(base::path_text(stem)) != key) continue;
    const std::string ext = entry.extension().native();  // with its dot and its letter case
    fs::path target = new_folder / (new_stem + ext);
    if (something_at(target)) target = free_path(target);
    if (copy_then_remove(entry, target)) carried.push_back(std::move(target));
  }
  return carried;
}

std::vector<fs::path> tidy_after_move(const fs::path& old_path, const fs::path& new_folder, const fs::path& root) {
  StepsAs carrying(detail::StepMode::carrying);
  std::vector<fs::path> carried;
  fs::path current = old_path.parent_path();
  if (current.empty()) return carried;
  for (;;) {
    if (must_stay(current, new_folder, root)) return carried;
    for (auto& p : carry_side_files(current, new_folder)) carried.push_back(std::move(p));
    if (!folders::guarded_remove_empty_folder(current)) return carried;

    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return carried;
    if (!parent_worth_walking(parent)) return carried;
    current = std::move(parent);
  }
}

}  // namespace tolvar::meta::organize

#include "meta/organize/relocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/file_moves.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::FileMeta;
using base::Result;
using core::store::Store;

namespace {

constexpr std::size_t kCompareBlock = 1 << 20;

std::int64_t mtime_secs(const FileMeta& m) { return m.modified && m.modified->seconds > 0 ? m.modified->seconds : 0; }

bool same_time(const FileMeta& a, const FileMeta& b) {
  if (!a.modified || !b.modified) return a.modified.has_value() == b.modified.has_value();
  return a.modified->seconds == b.modified->seconds && a.modified->nanoseconds == b.modified->nanoseconds;
}

std::optional<mode_t> mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

void make_read_only(const fs::path& p) {
  if (folders::write_refusal(p)) return;
  if (const auto mode = mode_of(p)) (void)::chmod(p.c_str(), *mode & ~mode_t(0222));
}

void remove_quietly(const fs::path& p) {
  if (base::something_at(p)) (void)folders::guarded_remove_file(p);
}

Result<void> remove_source(const fs::path& p) {
  const auto mode = mode_of(p);
  const bool unwritable = mode && (*mode & 0222) == 0;
  auto removed = folders::guarded_remove_file(p);
  if (removed || removed.error().is(std::errc::no_such_file_or_directory)) return {};
  if (unwritable) make_read_only(p);
  return removed;
}

Result<void> remove_existing(const fs::path& p) {
  if (!base::something_at(p)) return {};
  return folders::guarded_remove_file(p);
}

Result<void> copy_over(const fs::path& source, const fs::path& copy) {
  if (auto copied = copy_to_new_file(source, copy, false); !copied) {
    return std::unexpected(covers::file_error_ctx(
        copied.error(), fmt::format("copy {} → {}", base::path_text(source), base::path_text(copy))));
  }
  return {};
}

// Gives the copy the source's modification time and puts it on disk.
Result<void> stamp(const fs::path& copy, const FileMeta& source) {
  auto handle = TRY(folders::guarded_open(copy));
  if (source.modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(source.modified->seconds),
                                       static_cast<long>(source.modified->nanoseconds)}};
    if (::futimens(handle.fd(), times) != 0) return folders::errno_error(errno);
  }
  while (::fsync(handle.fd()) != 0) {
    if (errno != EINTR) return folders::errno_error(errno);
  }
  return {};
}

Result<void> create_parent(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  if (auto made = folders::guarded_create_folders(parent); !made) {
    return std::unexpected(covers::file_error_ctx(made.error(), fmt::format("create {}", base::path_text(parent))));
  }
  return {};
}

Result<void> record(Store& store, std::int64_t track, const fs::path& p) {
  const FileMeta m = TRY(base::read_file_meta(p));
  return store.set_path(track, base::path_text(p), static_cast<std::int64_t>(m.size), mtime_secs(m));
}

Result<std::size_t> fill(int fd, std::vector<char>& buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return folders::errno_error(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

struct ReadFd {
  int fd = -1;
  ~ReadFd() {
    if (fd >= 0) ::close(fd);
  }
};

// After a proven copy went bad at its final place, the song goes back to
// the source (which is still whole), or, when the library refuses, the
// journal and a fresh copy are left so that the next start repairs it.
void recover(Relocation& r, std::optional<std::int64_t> track, std::optional<std::int64_t> row, const fs::path& source,
             const fs::path& destination, const fs::path& temporary, const FileMeta& source_meta) {
  Store& store = *r.store;
  if (!track || !row) {
    remove_quietly(destination);
    return;
  }
  const std::string src_text = base::path_text(source);
  auto point_back = [&] {
    return store.set_path(*track, src_text, static_cast<std::int64_t>(source_meta.size), mtime_secs(source_meta));
  };
  if (point_back()) {
    remove_quietly(destination);
    if (!base::something_at(destination)) (void)store.end_file_op(*row);
    return;
  }
  base::log_line(fmt::format("relocate: couldn't point the song back at {}; closing its journal entry first", src_text));
  if (store.end_file_op(*row)) {
    remove_quietly(destination);
    if (auto again = point_back(); !again) {
      base::log_line(fmt::format("relocate: {} keeps its song; the next Resume or start points the song back at it ({})",
                                 src_text, again.error().chain()));
    } else {
      remove_quietly(destination);
    }
    return;
  }
  if (auto again = point_back(); again) {
    remove_quietly(destination);
    return;
  } else {
    base::log_line(fmt::format("relocate: the store refused every write for {} ({}); copying it again", src_text,
                               again.error().chain()));
  }
  auto copied = [&]() -> Result<void> {
    TRY(verified_copy(source, temporary, source_meta));
    remove_quietly(destination);
    if (auto renamed = folders::guarded_rename_from(temporary, destination); !renamed) {
      remove_quietly(temporary);
      return renamed;
    }
    return {};
  }();
  if (!copied) {
    base::log_line(fmt::format("relocate: couldn't copy {} again ({}); its journal entry stays open", src_text,
                               copied.error().chain()));
    r.copy_again_failed = true;
  }
}

}  // namespace

Result<bool> same_bytes(const fs::path& a, const fs::path& b) {
  const FileMeta ma = TRY(base::read_file_meta(a));
  const FileMeta mb = TRY(base::read_file_meta(b));
  if (ma.size != mb.size) return false;
  ReadFd fa{::open(a.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fa.fd < 0) return folders::errno_error(errno);
  ReadFd fb{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fb.fd < 0) return folders::errno_error(errno);
  // Two blocks of 1 MiB on the heap, whatever the files' size.
  std::vector<char> ba(kCompareBlock);
  std::vector<char> bb(kCompareBlock);
  while (true) {
    const std::size_t na = TRY(fill(fa.fd, ba));
    const std::size_t nb = TRY(fill(fb.fd, bb));
    if (na != nb || !std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(na), bb.begin())) return false;
    if (na == 0) return true;
  }
}

Result<FileMeta> verified_copy(const fs::path& source, const fs::path& copy, const FileMeta& before) {
  FileMeta baseline = before;
  TRY(remove_existing(copy));
  auto fail_removing = [&](base::Error e) -> Result<FileMeta> {
    remove_quietly(copy);
    return std::unexpected(std::move(e));
  };
  if (auto c = copy_over(source, copy); !c) return fail_removing(c.error());
  auto now = base::read_file_meta(source);
  if (!now) return fail_removing(now.error());
  if (now->size != baseline.size || !same_time(*now, baseline)) {
    // Written to while we copied: once more from the start.
    baseline = *now;
    if (auto removed = remove_existing(copy); !removed) return std::unexpected(removed.error());
    if (auto c = copy_over(source, copy); !c) return fail_removing(c.error());
    now = base::read_file_meta(source);
    if (!now) return fail_removing(now.error());
    if (now->size != baseline.size || !same_time(*now, baseline)) {
      return fail_removing(base::Error("it changed while it was being copied, so it stays where it is"));
    }
  }
  const auto copy_mode = mode_of(copy);
  auto stamped = stamp(copy, *now);
  if (copy_mode && (*copy_mode & 0222) == 0) make_read_only(copy);
  if (!stamped) return fail_removing(stamped.error());
  const auto copied = base::read_file_meta(copy);
  if (!copied) return fail_removing(copied.error());
  if (copied->size != baseline.size) {
    return fail_removing(base::Error(fmt::format("the copy came out {} bytes, expected {}", copied->size, baseline.size)));
  }
  const auto same = same_bytes(source, copy);
  if (!same) return fail_removing(same.error());
  if (!*same) return fail_removing(base::Error("the copy doesn't match the file byte for byte"));
  return *now;
}

Result<RelocateOutcome> move_to_new_root(Relocation& r, const fs::path& source, bool renaming_allowed) {
  Store& store = *r.store;
  if (!base::path_inside(source, r.old_folder) || base::path_inside(r.old_folder, source)) {
    return base::fail(fmt::format("{} is not under {}", base::path_text(source), base::path_text(r.old_folder)));
  }
  const fs::path destination =
      r.new_folder / source.lexically_normal().lexically_relative(r.old_folder.lexically_normal());
  const auto source_meta = base::read_file_meta(source);
  if (!source_meta) return RelocateOutcome{RelocateKind::source_gone, destination};
  const std::string src_text = base::path_text(source);
  const std::string dest_text = base::path_text(destination);
  const auto track = TRY(store.track_id_by_path(src_text));

  if (!base::something_at(destination)) {
    TRY(create_parent(destination));
  } else {
    const FileMeta there = TRY(base::read_file_meta(destination, false));
    if (!there.is_regular) return RelocateOutcome{RelocateKind::clash, destination};
    if (TRY(store.track_id_by_path(dest_text))) return RelocateOutcome{RelocateKind::clash, destination};
    if (!TRY(same_bytes(source, destination))) return RelocateOutcome{RelocateKind::clash, destination};
    // The same file is there already (an earlier run copied it).
    if (!track) {
      if (auto removed = remove_source(source); !removed) {
        return std::unexpected(covers::file_error_ctx(
            removed.error(), fmt::format("couldn't remove {}: the same file is at {}", src_text, dest_text)));
      }
      return RelocateOutcome{RelocateKind::moved, destination};
    }
    const std::int64_t row = TRY(store.begin_file_op(*track, src_text, dest_text));
    TRY(store.set_path(*track, dest_text, static_cast<std::int64_t>(there.size), mtime_secs(there)));
    if (!remove_source(source)) return RelocateOutcome{RelocateKind::source_left, destination};
    TRY(store.end_file_op(row));
    return RelocateOutcome{RelocateKind::moved, destination};
  }

  std::optional<std::int64_t> row;
  if (track) {
    row = TRY(store.begin_file_op(*track, src_text, dest_text));
    detail::move_step(detail::MoveStep::journal_opened);
  }
  auto close_row = [&]() -> Result<void> {
    if (row) TRY(store.end_file_op(*row));
    detail::move_step(detail::MoveStep::journal_closed);
    return {};
  };

  if (renaming_allowed) {
    if (auto renamed = rename_no_replace(source, destination); renamed) {
      detail::move_step(detail::MoveStep::renamed);
      if (track) TRY(record(store, *track, destination));
      detail::move_step(detail::MoveStep::path_recorded);
      TRY(close_row());
      return RelocateOutcome{RelocateKind::moved, destination};
    } else {
      const auto context = fmt::format("rename {} → {}", src_text, dest_text);
      if (!base::read_file_meta(source)) return std::unexpected(covers::file_error_ctx(renamed.error(), context));
      if (!base::something_at(destination)) {
        base::log_line(
            fmt::format("relocate: couldn't rename {} ({}); it will be copied", src_text, renamed.error().chain()));
        TRY(close_row());
        return RelocateOutcome{RelocateKind::copy_instead, destination};
      }
      return std::unexpected(covers::file_error_ctx(renamed.error(), context));
    }
  }

  // The working copy has the name a cut-short copy is cleared under by the
  // journal's replay.
  const fs::path temporary = partial_path_for(destination);
  const FileMeta proven = TRY(verified_copy(source, temporary, *source_meta));
  detail::move_step(detail::MoveStep::copy_synced);
  if (auto renamed = rename_no_replace(temporary, destination); !renamed) {
    remove_quietly(temporary);
    return std::unexpected(covers::file_error_ctx(
        renamed.error(), fmt::format("rename {} → {}", base::path_text(temporary), dest_text)));
  }
  (void)sync_folder(destination.parent_path());
  detail::move_step(detail::MoveStep::renamed);
  if (track) TRY(record(store, *track, destination));
  detail::move_step(detail::MoveStep::path_recorded);

  std::optional<std::string> problem;
  if (const auto at = base::read_file_meta(destination); !at) {
    problem = fmt::format("the copy at {} went ({})", dest_text, at.error().chain());
  } else if (at->size != proven.size) {
    problem = fmt::format("the copy at {} is {} bytes, the file {}", dest_text, at->size, proven.size);
  }
  if (problem) {
    recover(r, track, row, source, destination, temporary, proven);
    return base::fail(*problem);
  }
  if (auto removed = remove_source(source); !removed) {
    if (!track) {
      return std::unexpected(
          covers::file_error_ctx(removed.error(), fmt::format("couldn't remove {} after copying it", src_text)));
    }
    base::log_line(
        fmt::format("relocate: couldn't remove {} ({}); it goes at the next start", src_text, removed.error().chain()));
    return RelocateOutcome{RelocateKind::source_left, destination};
  }
  detail::move_step(detail::MoveStep::source_removed);
  TRY(close_row());
  return RelocateOutcome{RelocateKind::moved, destination};
}

void prune_empty_tree(const fs::path& folder, const std::vector<fs::path>& keep) {
  std::vector<fs::path> stack{folder};
  std::vector<fs::path> listed;
  while (!stack.empty()) {
    const fs::path current = stack.back();
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    listed.push_back(current);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
      const fs::path& p = it->path();
      if (folders::in_protected_folder(p)) continue;
      if (std::ranges::any_of(keep, [&](const fs::path& k) { return base::path_inside(p, k); })) continue;
      stack.push_back(p);
    }
  }
  auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::ranges::stable_sort(listed, [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
  for (const auto& f : listed) {
    std::error_code ec;
    if (fs::is_empty(f, ec) && !ec) (void)folders::guarded_remove_empty_folder(f);
  }
}

namespace {

Result<std::uint64_t> follow_pass(Store& store, const fs::path& from, const fs::path& to) {
  std::string from_text = base::path_text(from);
  while (!from_text.empty() && (from_text.back() == '/' || from_text.back() == '\\')) from_text.pop_back();
  struct Row {
    std::int64_t id;
    std::string path;
    std::int64_t size;
  };
  std::vector<Row> rows;
  {
    auto st = TRY(store.db().prepare("SELECT id, path, size FROM tracks WHERE status != ?1"));
    TRY(st.bind_all(core::store::status_text(core::store::TrackStatus::Remote)));
    while (TRY(st.step())) rows.push_back({st.int64(0), st.text(1), st.int64(2)});
  }
  std::uint64_t followed = 0;
  for (const auto& row : rows) {
    if (!base::path_inside(row.path, from_text) || base::path_inside(from_text, row.path)) continue;
    if (base::read_file_meta(row.path)) continue;
    std::string_view rest = std::string_view(row.path).substr(from_text.size());
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const fs::path candidate = to / std::string(rest);
    const auto meta = base::read_file_meta(candidate);
    if (!meta || !meta->is_regular || static_cast<std::int64_t>(meta->size) != row.size) continue;
    if (TRY(store.track_id_by_path(base::path_text(candidate)))) continue;
    base::log_line(fmt::format("relocate: {} is gone and the same file is at {}; the song follows it", row.path,
                               base::path_text(candidate)));
    TRY(store.set_path(row.id, base::path_text(candidate), row.size, mtime_secs(*meta)));
    ++followed;
  }
  return followed;
}

}  // namespace

Result<std::uint64_t> relocate_library(Store& store, const fs::path& old_folder, const fs::path& new_folder) {
  std::uint64_t followed = TRY(follow_pass(store, old_folder, new_folder));
  followed += TRY(follow_pass(store, new_folder, old_folder));
  TRY(store.reroot(base::path_text(old_folder), base::path_text(new_folder)));
  return followed;
}

Result<bool> any_track_under(Store& store, const fs::path& folder) {
  auto st = TRY(store.db().prepare("SELECT path FROM tracks WHERE status != ?1"));
  TRY(st.bind_all(core::store::status_text(core::store::TrackStatus::Remote)));
  while (true) {
    // SQLite doesn't step past a row it failed to read: that ends the walk
    // with its error rather than spinning on it.
    if (!TRY(st.step())) return false;
    const std::string path = st.text(0);
    if (base::path_inside(path, folder) && !base::path_inside(folder, path)) return true;
  }
}

}  // namespace tolvar::meta::organize

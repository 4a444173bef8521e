#include "base/file_meta.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tolvar::base {

Result<FileMeta> read_file_meta(const std::filesystem::path& path, bool follow_links) {
  struct statx st {};
  const int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
    return std::unexpected(
        from_error_code(std::error_code(errno, std::generic_category()), path.string()));
  }
  FileMeta m;
  m.is_regular = S_ISREG(st.stx_mode);
  m.is_directory = S_ISDIR(st.stx_mode);
  m.size = st.stx_size;
  if (st.stx_mask & STATX_MTIME) m.modified = FileTime{st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
  if (st.stx_mask & STATX_BTIME) m.born = FileTime{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
  m.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  m.inode = st.stx_ino;
  return m;
}

bool something_at(const std::filesystem::path& path) { return read_file_meta(path, false).has_value(); }

}  // namespace tolvar::base

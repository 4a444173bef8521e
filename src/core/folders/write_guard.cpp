#include "core/folders/write_guard.h"

#include <sys/stat.h>

#include <cstdint>
#include <system_error>

#include "base/paths.h"
#include "core/folders/folder_state.h"

namespace tolvar::core::folders {

namespace fs = std::filesystem;

namespace {

thread_local std::uint32_t t_user_action = 0;
thread_local std::uint32_t t_cover = 0;
thread_local std::uint32_t t_sync_transfer = 0;

void close_scope(std::uint32_t& counter) {
  if (counter > 0) --counter;
}

fs::path absolute_of(const fs::path& p) {
  if (p.is_absolute()) return p;
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  if (ec) return p;
  return cwd / p;
}

// Links resolved where the path exists, "." and ".." folded everywhere, so
// that neither a link nor a ".." can lead a path out of the data folder
// while it still reads as inside. A last component that is a link leading
// nowhere is followed by hand: the file system can't resolve it, but
// creating the file would create it wherever the link points. None when the
// links don't end.
std::optional<fs::path> resolved(const fs::path& p) {
  fs::path current = absolute_of(p);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(current, ec);
    if (ec) c = current.lexically_normal();
    struct stat seen {};
    if (::lstat(c.c_str(), &seen) != 0 || !S_ISLNK(seen.st_mode)) return c;
    const fs::path target = fs::read_symlink(c, ec);
    if (ec) return std::nullopt;
    current = target.is_absolute() ? target : c.parent_path() / target;
  }
  return std::nullopt;
}

bool inside_folder(const fs::path& path, const fs::path& folder) {
  const auto p = resolved(path);
  const auto f = resolved(folder);
  return p && f && base::path_inside(*p, *f);
}

}  // namespace

std::optional<std::string> write_refusal(const fs::path& path) {
  const bool scope_open = t_user_action != 0 || t_cover != 0 || t_sync_transfer != 0;
  const bool restrictive = hands_off() || account_hold() || (!write_into_files() && !scope_open);
  if (!restrictive) return std::nullopt;

  const auto data = settings_data_folder();
  if (data && inside_folder(path, *data)) return std::nullopt;
  return base::path_text(path);
}

base::Error refusal_error(std::string refusal) { return base::Error(std::errc::permission_denied, std::move(refusal)); }

void allow_writes_begin() { ++t_user_action; }
void allow_writes_end() { close_scope(t_user_action); }
void cover_writes_begin() { ++t_cover; }
void cover_writes_end() { close_scope(t_cover); }
void sync_writes_begin() { ++t_sync_transfer; }
void sync_writes_end() { close_scope(t_sync_transfer); }

ScopedWrites::ScopedWrites(WriteScope scope) : scope_(scope) {
  switch (scope_) {
    case WriteScope::user_action: allow_writes_begin(); break;
    case WriteScope::cover: cover_writes_begin(); break;
    case WriteScope::sync_transfer: sync_writes_begin(); break;
  }
}

ScopedWrites::~ScopedWrites() {
  switch (scope_) {
    case WriteScope::user_action: allow_writes_end(); break;
    case WriteScope::cover: cover_writes_end(); break;
    case WriteScope::sync_transfer: sync_writes_end(); break;
  }
}

}  // namespace tolvar::core::folders

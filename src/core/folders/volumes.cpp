#include "core/folders/volumes.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <system_error>

#include "base/file_meta.h"
#include "base/paths.h"
#include "core/store/store.h"

namespace tolvar::core::folders {

namespace fs = std::filesystem;

namespace {
constexpr unsigned long kSmb = 0x517B;
constexpr unsigned long kNfs = 0x6969;
constexpr unsigned long kSmb2 = 0xFE534D42;
constexpr unsigned long kCifs = 0xFF534D42;
}  // namespace

std::optional<fs::path> nearest_existing(const fs::path& path) {
  fs::path p = path;
  if (p.is_relative()) {
    std::error_code ec;
    const auto cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    p = cwd / p;
  }
  while (true) {
    if (base::read_file_meta(p)) return p;
    if (!p.has_relative_path()) return std::nullopt;
    fs::path parent = p.parent_path();
    if (parent == p) return std::nullopt;
    p = std::move(parent);
  }
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  const auto existing = nearest_existing(path);
  if (!existing) return std::nullopt;
  struct statvfs st {};
  if (::statvfs(existing->c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool is_network_volume(const fs::path& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return true;
  const auto type = static_cast<unsigned long>(static_cast<std::uint32_t>(st.f_type));
  return type == kSmb || type == kNfs || type == kSmb2 || type == kCifs;
}

bool same_local_volume(const fs::path& a, const fs::path& b) {
  const auto ea = nearest_existing(a);
  const auto eb = nearest_existing(b);
  if (!ea || !eb) return false;
  const auto ma = base::read_file_meta(*ea);
  const auto mb = base::read_file_meta(*eb);
  if (!ma || !mb) return false;
  if (ma->device != mb->device) return false;
  if (is_network_volume(*ea)) return false;
  return !is_network_volume(*eb);
}

std::size_t songs_under_folder(const std::optional<fs::path>& db, const fs::path& folder) {
  if (!db || !base::read_file_meta(*db)) return 0;
  auto store = store::Store::open(*db);
  if (!store) return 0;
  auto ids = store->tracks_under(base::path_text(folder));
  return ids ? ids->size() : 0;
}

}  // namespace tolvar::core::folders

#include "core/settings/relocate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/volumes.h"

namespace tolvar::core::settings {

namespace fs = std::filesystem;

namespace {
bool half_copy_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == kHalfCopyExtension;
}
}  // namespace

bool is_half_copy(const fs::path& path) { return half_copy_name(path.filename().native()); }

namespace {

bool left_alone(const fs::path& folder, const std::vector<fs::path>& nested) {
  if (folders::in_protected_folder(folder)) return true;
  return std::any_of(nested.begin(), nested.end(), [&](const fs::path& r) { return same_path_text(folder, r); });
}

// Depth first with an explicit stack, so deep trees don't grow the call
// stack. Entries are typed without following links; a regular file's size
// comes from one lstat relative to its open folder.
template <class OnFile>
void walk(const fs::path& root, const std::vector<fs::path>& nested, std::vector<fs::path>* skipped, OnFile on_file) {
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      struct stat st {};
      bool have_stat = false;
      if (type == DT_UNKNOWN || type == DT_REG) {
        have_stat = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (type == DT_UNKNOWN) {
          if (!have_stat) continue;
          type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
      }
      std::string text;
      text.reserve(folder.native().size() + 1 + name.size());
      text.append(folder.native());
      if (text.empty() || text.back() != '/') text.push_back('/');
      text.append(name);
      fs::path path(std::move(text));
      if (type == DT_REG) {
        on_file(std::move(path), have_stat ? static_cast<std::uint64_t>(st.st_size) : 0, name);
      } else if (type == DT_DIR) {
        if (left_alone(path, nested)) {
          if (skipped) skipped->push_back(std::move(path));
        } else {
          stack.push_back(std::move(path));
        }
      }
    }
    ::closedir(dir);
  }
}

// Component by component, each as bytes: the separator sorts below every
// byte, so "a/b" comes before "a-b". Same order as comparing path
// components, without parsing every path on every comparison.
int path_compare(const fs::path& a, const fs::path& b) {
  const std::string_view x = a.native();
  const std::string_view y = b.native();
  const std::size_t n = std::min(x.size(), y.size());
  // Paths of one folder share a long start: find where they part in one go.
  std::size_t i = 0;
  while (i + 8 <= n && std::memcmp(x.data() + i, y.data() + i, 8) == 0) i += 8;
  while (i < n && x[i] == y[i]) ++i;
  if (i == n) return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  if (x[i] == '/') return -1;
  if (y[i] == '/') return 1;
  return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]) ? -1 : 1;
}

bool path_less(const fs::path& a, const fs::path& b) { return path_compare(a, b) < 0; }

}  // namespace

FolderWalk walk_folder(const fs::path& root, const std::vector<fs::path>& nested) {
  FolderWalk out;
  walk(root, nested, &out.skipped, [&](fs::path path, std::uint64_t size, std::string_view name) {
    if (!half_copy_name(name)) out.files.emplace_back(std::move(path), size);
  });
  std::stable_sort(out.files.begin(), out.files.end(), [](const FileSize& a, const FileSize& b) {
    const int c = path_compare(a.first, b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  });
  std::stable_sort(out.skipped.begin(), out.skipped.end(), path_less);
  return out;
}

std::vector<FileSize> list_files(const fs::path& root) { return walk_folder(root, {}).files; }

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) n += base::next_char(text, i) > 0xFFFF ? 2 : 1;
  return n;
}

MovePlan estimate_move(const fs::path& from, const fs::path& to, const std::vector<fs::path>& nested) {
  auto walked = walk_folder(from, nested);
  MovePlan plan;
  plan.skipped = std::move(walked.skipped);
  plan.file_count = walked.files.size();
  for (const auto& [path, size] : walked.files) plan.total_bytes += size;
  plan.same_drive = folders::same_local_volume(from, to);
  const auto& prefix = from.native();
  for (const auto& [path, size] : walked.files) {
    const auto& p = path.native();
    if (p.compare(0, prefix.size(), prefix) != 0) continue;
    const auto rel = fs::path(p.substr(prefix.size())).relative_path();
    if (utf16_length(base::path_text(to / rel)) > 260) ++plan.long_paths;
  }
  plan.free_space = folders::free_space(to);
  plan.needed_bytes = plan.same_drive ? 0 : plan.total_bytes + 1'000'000'000ull;
  return plan;
}

std::uint64_t sweep_half_copies(const fs::path& root, const std::vector<fs::path>& nested) {
  std::uint64_t removed = 0;
  walk(root, nested, nullptr, [&](const fs::path& path, std::uint64_t, std::string_view name) {
    if (!half_copy_name(name)) return;
    // The guard, then the installed hook, then the real removal.
    if (auto done = folders::guarded_remove_file(path); done) {
      ++removed;
    } else {
      base::log_line(fmt::format("relocate: couldn't remove the half copy {}: {}", base::path_text(path),
                                 done.error().chain()));
    }
  });
  return removed;
}

std::string path_key(const fs::path& path) {
  auto text = base::path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return base::to_lower_full(text);
}

bool same_path_text(const fs::path& a, const fs::path& b) {
  const auto ka = path_key(a);
  const auto kb = path_key(b);
  if (ka == kb) return true;
  return ka.size() > kb.size() && ka.compare(0, kb.size(), kb) == 0 && ka[kb.size()] == '\\';
}

}  // namespace tolvar::core::settings

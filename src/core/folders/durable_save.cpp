#include "core/folders/durable_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"

namespace tolvar::core::folders {

namespace fs = std::filesystem;

namespace {

// One lock per file, by its normal form. Never shrinks: the program saves a
// handful of files.
std::recursive_mutex& lock_of(const fs::path& file) {
  static auto* const guard = new std::mutex;
  static auto* const locks = new std::map<std::string, std::unique_ptr<std::recursive_mutex>>;
  std::lock_guard hold(*guard);
  std::error_code ec;
  fs::path key = fs::absolute(file, ec);
  if (ec) key = file;
  auto& slot = (*locks)[key.lexically_normal().native()];
  if (!slot) slot = std::make_unique<std::recursive_mutex>();
  return *slot;
}

base::Error os_error(int err, std::string_view what) {
  return base::from_error_code(std::error_code(err, std::generic_category()), what);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new, empty file beside `file` that no other save uses.
base::Result<std::pair<fs::path, int>> create_temporary(const fs::path& file) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path tmp = file;
    tmp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
    if (auto refusal = write_refusal(tmp)) return std::unexpected(refusal_error(std::move(*refusal)));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{tmp, fd};
    if (errno != EEXIST) return std::unexpected(os_error(errno, fmt::format("can't create {}", tmp.string())));
  }
  return base::fail(fmt::format("can't find a free temporary name beside {}", file.string()));
}

}  // namespace

SaveTurn::SaveTurn(const fs::path& file) : lock_(lock_of(file)) {}

base::Result<void> save_durably(const fs::path& file, std::string_view bytes) {
  const SaveTurn turn(file);
  if (auto refusal = write_refusal(file)) return std::unexpected(refusal_error(std::move(*refusal)));
  auto [tmp, fd] = TRY(create_temporary(file));
  const auto give_up = [&, tmp = tmp](base::Error error) -> base::Result<void> {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(error));
  };
  {
    FileHandle handle(fd);
    if (!write_all(fd, bytes)) return give_up(os_error(errno, fmt::format("can't write {}", tmp.string())));
    if (::fsync(fd) != 0) return give_up(os_error(errno, fmt::format("can't flush {}", tmp.string())));
  }
  if (auto renamed = guarded_rename(tmp, file); !renamed) return give_up(renamed.error());
  // The rename must reach the disk too; a folder that can't be flushed only
  // loses that promise.
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace tolvar::core::folders

#include "core/folders/guarded_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "core/folders/write_guard.h"

namespace tolvar::core::folders {

namespace fs = std::filesystem;

namespace {

// Lives until the process ends once installed; readers take it without a lock.
std::atomic<FileOpsHook*> g_hook{nullptr};

std::unexpected<base::Error> code_error(const std::error_code& ec) {
  return std::unexpected(base::from_error_code(ec));
}

// The first refused path of those the call would change, as its error.
std::optional<base::Error> refused(std::initializer_list<const fs::path*> paths) {
  for (const fs::path* p : paths) {
    if (auto refusal = write_refusal(*p)) return refusal_error(std::move(*refusal));
  }
  return std::nullopt;
}

}  // namespace

std::unexpected<base::Error> errno_error(int err) {
  return std::unexpected(base::from_error_code(std::error_code(err, std::generic_category())));
}

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// The platform's Recycle Bin step; this system has none.
Result<void> recycle_unavailable(const fs::path& path) {
  return base::fail(std::errc::not_supported, fmt::format("no Recycle Bin here for {}", base::path_text(path)));
}

}  // namespace

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

bool install_file_ops_hook(std::unique_ptr<FileOpsHook> hook) {
  FileOpsHook* expected = nullptr;
  if (!g_hook.compare_exchange_strong(expected, hook.get())) return false;
  hook.release();
  return true;
}

FileOpsHook* file_ops_hook() { return g_hook.load(std::memory_order_acquire); }

Result<void> guarded_write(const fs::path& path, std::span<const std::byte> bytes) {
  if (auto e = refused({&path})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->write_file(path, bytes)) return std::move(*r);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(errno);
  FileHandle file(fd);
  TRY(write_all(file.fd(), bytes));
  if (::close(file.release()) != 0) return errno_error(errno);
  return {};
}

Result<void> guarded_rename(const fs::path& from, const fs::path& to) {
  if (auto e = refused({&from, &to})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->rename(from, to)) return std::move(*r);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error(errno);
  return {};
}

Result<void> guarded_remove_file(const fs::path& path) {
  if (auto e = refused({&path})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->remove_file(path)) return std::move(*r);
  }
  if (::unlink(path.c_str()) != 0) return errno_error(errno);
  return {};
}

Result<FileHandle> guarded_open(const fs::path& path) {
  if (auto e = refused({&path})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->open_existing(path)) return std::move(*r);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return FileHandle(fd);
}

Result<std::uint64_t> guarded_copy(const fs::path& from, const fs::path& to) {
  if (auto e = refused({&to})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->copy_file(from, to)) return std::move(*r);
  }
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return code_error(ec);
  const auto size = fs::file_size(to, ec);
  if (ec) return code_error(ec);
  return size;
}

Result<void> guarded_remove_empty_folder(const fs::path& path) {
  if (auto e = refused({&path})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->remove_empty_folder(path)) return std::move(*r);
  }
  if (::rmdir(path.c_str()) != 0) return errno_error(errno);
  return {};
}

Result<void> guarded_create_folders(const fs::path& path) {
  if (auto e = refused({&path})) return std::unexpected(std::move(*e));
  if (auto* hook = file_ops_hook()) {
    if (auto r = hook->create_folders(path)) return std::move(*r);
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return code_error(ec);
  return {};
}

Result<void> send_to_recycle_bin(const fs::path& path) {
  if (auto e = refused({&path})) return std::unexpected(std::move(*e));
  auto meta = base::read_file_meta(path);
  if (!meta || !meta->is_regular) {
    return base::fail(std::errc::no_such_file_or_directory, fmt::format("{} isn't there", base::path_text(path)));
  }
  return recycle_unavailable(path);
}

namespace detail {
void remove_file_ops_hook_for_tests() { delete g_hook.exchange(nullptr); }
}  // namespace detail

}  // namespace tolvar::core::folders

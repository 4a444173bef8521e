#pragma once
// The only way the program creates, rewrites, renames or removes a file: each
// operation asks the write guard about every path it would change, offers the
// call to the file-operation hook when one is installed, and only then makes
// the real call. A refusal touches nothing and fails with refusal_error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tolvar::core::folders {

using base::Result;

// An open file descriptor, closed with the handle.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// An interceptor of file operations, offered each call after the guard has
// allowed it. Each member answers none to leave the call to the real
// operation, or the operation's result in its place. The program itself
// installs none.
class FileOpsHook {
 public:
  virtual ~FileOpsHook() = default;
  virtual std::optional<Result<void>> write_file(const std::filesystem::path&, std::span<const std::byte>) {
    return std::nullopt;
  }
  virtual std::optional<Result<std::uint64_t>> copy_file(const std::filesystem::path&, const std::filesystem::path&) {
    return std::nullopt;
  }
  virtual std::optional<Result<void>> rename(const std::filesystem::path&, const std::filesystem::path&) {
    return std::nullopt;
  }
  virtual std::optional<Result<void>> remove_file(const std::filesystem::path&) { return std::nullopt; }
  virtual std::optional<Result<void>> remove_empty_folder(const std::filesystem::path&) { return std::nullopt; }
  virtual std::optional<Result<void>> create_folders(const std::filesystem::path&) { return std::nullopt; }
  virtual std::optional<Result<FileHandle>> open_existing(const std::filesystem::path&) { return std::nullopt; }
};

// A failed system call's errno as an error, ready to return.
std::unexpected<base::Error> errno_error(int err);
// Writes every byte, carrying on after interruptions and short writes.
Result<void> write_all(int fd, std::span<const std::byte> bytes);

// Installs the hook for the rest of the process; a second hook is refused
// (false) and dropped.
bool install_file_ops_hook(std::unique_ptr<FileOpsHook> hook);
// The installed hook, or null.
FileOpsHook* file_ops_hook();

// Creates the file when missing (mode 0666 before the umask), truncates it
// and writes all bytes.
Result<void> guarded_write(const std::filesystem::path& path, std::span<const std::byte> bytes);
inline Result<void> guarded_write(const std::filesystem::path& path, std::string_view bytes) {
  return guarded_write(path, std::as_bytes(std::span(bytes.data(), bytes.size())));
}
// Renames within one file system, replacing a file at `to`. Both paths are
// guarded, `from` first; a refused `from` leaves `to` unexamined.
Result<void> guarded_rename(const std::filesystem::path& from, const std::filesystem::path& to);
// The same, for callers that hold the file's own path as the receiver.
inline Result<void> guarded_rename_from(const std::filesystem::path& self, const std::filesystem::path& to) {
  return guarded_rename(self, to);
}
Result<void> guarded_remove_file(const std::filesystem::path& path);
// Opens an existing file for reading and writing: no creation, truncation or append.
Result<FileHandle> guarded_open(const std::filesystem::path& path);
// Copies a file over `to`; only `to` is guarded. The number of bytes copied.
Result<std::uint64_t> guarded_copy(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> guarded_remove_empty_folder(const std::filesystem::path& path);
// Creates the folder and its missing parents (mode 0777 before the umask).
Result<void> guarded_create_folders(const std::filesystem::path& path);

// There is no Recycle Bin on this system: after the guard and a check that
// the file is there ("{} isn't there"), this always fails with
// std::errc::not_supported, "no Recycle Bin here for {}", and the file stays.
// Never offered to the hook.
Result<void> send_to_recycle_bin(const std::filesystem::path& path);

namespace detail {
void remove_file_ops_hook_for_tests();
}

}  // namespace tolvar::core::folders

#pragma once
// Tests only: a folder on another file system than the test's temporary
// folder, so that a rename between the two fails and moves must copy. A
// tmpfs mounted in a mount namespace of the test's own (so nothing is left
// mounted if the test dies), else /dev/shm when that is another device.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "base/file_meta.h"

namespace tolvar::meta::organize::test_support {

class OtherFileSystem {
 public:
  // `near` is the folder the other one must not share a device with.
  // `size` is the tmpfs's mount option.
  explicit OtherFileSystem(const std::filesystem::path& near, const char* size = "size=64m") {
    namespace fs = std::filesystem;
    const auto near_meta = base::read_file_meta(near);
    if (!near_meta) {
      why_ = "the test folder can't be read";
      return;
    }
    const fs::path mount_point = near / "other-fs";
    std::error_code ec;
    fs::create_directories(mount_point, ec);
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, size) == 0) {
      mounted_ = mount_point;
      folder_ = mount_point;
      return;
    }
    why_ = std::string("mounting a tmpfs failed (") + std::strerror(errno) + ")";
    fs::remove(mount_point, ec);

    const fs::path shm = "/dev/shm";
    const auto shm_meta = base::read_file_meta(shm);
    if (shm_meta && shm_meta->is_directory && shm_meta->device != near_meta->device) {
      std::random_device rd;
      const fs::path mine = shm / ("tolvar-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
      if (fs::create_directory(mine, ec)) {
        folder_ = mine;
        owned_ = mine;
        return;
      }
    }
    why_ += " and /dev/shm is no other file system here";
  }

  ~OtherFileSystem() {
    std::error_code ec;
    if (mounted_) {
      ::umount2(mounted_->c_str(), MNT_DETACH);
      std::filesystem::remove(*mounted_, ec);
    }
    if (owned_) std::filesystem::remove_all(*owned_, ec);
  }

  OtherFileSystem(const OtherFileSystem&) = delete;
  OtherFileSystem& operator=(const OtherFileSystem&) = delete;

  // None, with why() telling, when no other file system could be had.
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  const std::string& why() const { return why_; }

 private:
  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> mounted_;
  std::optional<std::filesystem::path> owned_;
  std::string why_;
};

}  // namespace tolvar::meta::organize::test_support

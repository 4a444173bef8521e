#include "meta/tags/staged_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/tiostream.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/siphash.h"
#include "base/text.h"
#include "core/folders/guarded_ops.h"
#include "meta/covers/file_errors.h"
#include "meta/organize/file_moves.h"

namespace tolvar::meta::tags {

namespace fs = std::filesystem;
namespace folders = core::folders;

// ---- turns ----

struct FileTurn::Slot {
  std::mutex mutex;
  std::size_t users = 0;
};

namespace {

std::mutex g_turns_mutex;
std::map<std::string, FileTurn::Slot*> g_turns;

std::string turn_key(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(path, ec);
  if (ec) p = fs::absolute(path, ec).lexically_normal();
  return p.string();
}

using folders::errno_error;

// A TagLib stream over a descriptor we opened through the write guard, that
// remembers the first failed write instead of dropping it as the library's
// own file stream does (a full disk would otherwise pass for a save).
class FdStream final : public TagLib::IOStream {
 public:
  FdStream(folders::FileHandle handle, std::string name) : handle_(std::move(handle)), name_(std::move(name)) {}

  TagLib::FileName name() const override { return name_.c_str(); }

  TagLib::ByteVector readBlock(unsigned long length) override {
    if (length == 0 || failed_) return {};
    TagLib::ByteVector out(static_cast<unsigned>(length), '\0');
    const long got = read_at(out.data(), length, pos_);
    if (got <= 0) return {};
    out.resize(static_cast<unsigned>(got));
    pos_ += got;
    return out;
  }

  void writeBlock(const TagLib::ByteVector& data) override {
    if (write_at(data.data(), data.size(), pos_)) pos_ += static_cast<long>(data.size());
  }

  void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override {
    const long len = length();
    if (failed_ || len < 0) return;
    const auto s = static_cast<long>(start);
    const long from = std::min(len, s + static_cast<long>(replace));
    const long delta = static_cast<long>(data.size()) - (from - s);
    if (delta > 0) {
      // Growing: move the tail up from its end so nothing is overwritten
      // before it is read.
      long pos = len;
      while (pos > from) {
        const long n = std::min(kChunk, pos - from);
        pos -= n;
        if (!move_bytes(pos, pos + delta, n)) return;
      }
    }
    if (!write_at(data.data(), data.size(), s)) return;
    if (delta < 0) {
      for (long pos = from; pos < len;) {
        const long n = std::min(kChunk, len - pos);
        if (!move_bytes(pos, pos + delta, n)) return;
        pos += n;
      }
      truncate(len + delta);
    }
    pos_ = s + static_cast<long>(data.size());
  }

  void removeBlock(unsigned long start, unsigned long length) override { insert(TagLib::ByteVector(), start, length); }

  bool readOnly() const override { return false; }
  bool isOpen() const override { return handle_.fd() >= 0; }

  void seek(long offset, Position p) override {
    switch (p) {
      case Beginning: pos_ = offset; break;
      case Current: pos_ += offset; break;
      case End: pos_ = length() + offset; break;
    }
    pos_ = std::max(pos_, 0L);
  }

  long tell() const override { return pos_; }

  long length() override {
    struct stat st {};
    if (::fstat(handle_.fd(), &st) != 0) {
      note(errno);
      return -1;
    }
    return static_cast<long>(st.st_size);
  }

  void truncate(long length) override {
    if (failed_) return;
    while (::ftruncate(handle_.fd(), length) != 0) {
      if (errno == EINTR) continue;
      note(errno);
      return;
    }
  }

  std::optional<base::Error> fault() const {
    if (!failed_) return std::nullopt;
    return errno_error(failed_).error();
  }

 private:
  static constexpr long kChunk = 1L << 20;

  void note(int err) const {
    if (!failed_) failed_ = err == 0 ? EIO : err;
  }

  long read_at(char* p, unsigned long length, long at) const {
    unsigned long done = 0;
    while (done < length) {
      const ssize_t n = ::pread(handle_.fd(), p + done, length - done, at + static_cast<long>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        note(errno);
        return -1;
      }
      if (n == 0) break;
      done += static_cast<unsigned long>(n);
    }
    return static_cast<long>(done);
  }

  bool write_at(const char* p, std::size_t length, long at) {
    if (failed_) return false;
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(handle_.fd(), p + done, length - done, at + static_cast<long>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        note(errno);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool move_bytes(long from, long to, long n) {
    buffer_.resize(static_cast<std::size_t>(n));
    if (read_at(buffer_.data(), static_cast<unsigned long>(n), from) != n) {
      note(EIO);
      return false;
    }
    return write_at(buffer_.data(), static_cast<std::size_t>(n), to);
  }

  folders::FileHandle handle_;
  std::string name_;
  long pos_ = 0;
  mutable int failed_ = 0;
  std::vector<char> buffer_;
};


}  // namespace

FileTurn::FileTurn(const fs::path& path) : key_(turn_key(path)) {
  {
    std::lock_guard lock(g_turns_mutex);
    Slot*& slot = g_turns[key_];
    if (slot == nullptr) slot = new Slot;
    ++slot->users;
    slot_ = slot;
  }
  slot_->mutex.lock();
}

FileTurn::~FileTurn() {
  slot_->mutex.unlock();
  std::lock_guard lock(g_turns_mutex);
  if (--slot_->users == 0) {
    g_turns.erase(key_);
    delete slot_;
  }
}

// ---- staging ----

fs::path staged_path_for(const fs::path& file) {
  constexpr std::size_t kNameMax = 255;
  constexpr std::string_view kMarker = ".tolvar-tmp";
  const std::string stem = file.stem().string();
  const std::string ext = file.extension().string();
  std::string name = "." + stem + std::string(kMarker) + ext;
  if (name.size() > kNameMax) {
    const std::string hash = fmt::format("~{:08x}", static_cast<std::uint32_t>(base::siphash13(std::span(reinterpret_cast<const std::uint8_t*>(stem.data()), stem.size()))));
    const std::size_t fixed = 1 + hash.size() + kMarker.size() + ext.size();
    const std::size_t room = fixed < kNameMax ? kNameMax - fixed : 0;
    name = "." + std::string(base::cut_text(stem, room, room)) + hash + std::string(kMarker) + ext;
  }
  return file.parent_path() / name;
}

namespace {

std::optional<FileIdentity> identity_of(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.changed_ns = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  return id;
}

}  // namespace

base::Result<StagedWrite> StagedWrite::begin(const FileTurn&, const fs::path& path) {
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return std::unexpected(covers::file_error(ec, fmt::format("read {}", base::path_text(path))));
  }
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return std::unexpected(covers::file_error_ctx(errno_error(errno).error(), fmt::format("read {}", base::path_text(path))));
  }
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::unexpected(covers::file_error_ctx(errno_error(errno).error(), fmt::format("write {}", base::path_text(path))));
  }
  const FileIdentity original = *identity_of(st);
  fs::path staged = staged_path_for(target);
  // Our turn on the file is held, so a working copy already there was left
  // by a write that never finished.
  if (base::read_file_meta(staged, false)) {
    if (auto removed = folders::guarded_remove_file(staged); !removed) {
      return std::unexpected(covers::file_error_ctx(removed.error(), fmt::format("remove {}", base::path_text(staged))));
    }
  }
  if (auto copied = organize::copy_to_new_file(target, staged, /*flush_to_disk=*/false); !copied) {
    return std::unexpected(covers::file_error_ctx(
        copied.error(), fmt::format("copy {} → {}", base::path_text(target), base::path_text(staged))));
  }
  StagedWrite write(path, std::move(target), std::move(staged), original);
  // The rename hands the copy's owner and mode to the file. Root may keep
  // the owner; anyone may keep a group they belong to. Setting the owner
  // clears the set-id bits, so the mode goes on after it.
  if (::chown(write.staged_.c_str(), st.st_uid, st.st_gid) != 0) (void)::chown(write.staged_.c_str(), -1, st.st_gid);
  (void)::chmod(write.staged_.c_str(), st.st_mode & 07777);
  return write;
}

StagedWrite::StagedWrite(StagedWrite&& other) noexcept
    : shown_(std::move(other.shown_)),
      target_(std::move(other.target_)),
      staged_(std::move(other.staged_)),
      original_(other.original_),
      live_(other.live_) {
  other.live_ = false;
}

StagedWrite::~StagedWrite() {
  if (live_) (void)folders::guarded_remove_file(staged_);
}

base::Result<OpenTagFile> StagedWrite::open(AudioFormat format) const {
  auto handle = folders::guarded_open(staged_);
  if (!handle) return std::unexpected(covers::file_error_ctx(handle.error(), fmt::format("open {}", base::path_text(staged_))));
  auto stream = std::make_unique<FdStream>(std::move(*handle), staged_.string());
  FdStream* raw = stream.get();
  auto open = TRY(open_tag_file_on(std::move(stream), format, shown_));
  open.write_fault = [raw] { return raw->fault(); };
  return open;
}

base::Result<void> StagedWrite::flush() const {
  const int fd = ::open(staged_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  folders::FileHandle handle(fd);
  if (::fsync(handle.fd()) != 0) return errno_error(errno);
  return {};
}

base::Result<void> StagedWrite::replace_original() {
  struct stat st {};
  if (::stat(target_.c_str(), &st) != 0 || identity_of(st) != original_) {
    return base::fail(
        fmt::format("{} changed while its tags were being written; nothing was written", base::path_text(shown_)));
  }
  if (auto renamed = folders::guarded_rename(staged_, target_); !renamed) {
    return std::unexpected(covers::file_error_ctx(
        renamed.error(), fmt::format("rename {} → {}", base::path_text(staged_), base::path_text(target_))));
  }
  live_ = false;
  // The rename is done; a folder that won't flush doesn't undo it.
  (void)organize::sync_folder(target_.parent_path());
  return {};
}

}  // namespace tolvar::meta::tags

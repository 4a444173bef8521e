#include "meta/services/model_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/env.h"
#include "base/file_meta.h"
#include "base/sha256_file.h"
#include "meta/services/cache_client.h"
#include "meta/services/http_client.h"

namespace tolvar::meta::services {

namespace fs = std::filesystem;
using core::models::ModelFile;

namespace {

constexpr long kConnectSeconds = 15;
// A server slower than 1 KB/s for a minute has stalled.
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 60;
constexpr std::size_t kChunk = 64 * 1024;

std::unexpected<base::Error> os_error(int err, std::string what) {
  return std::unexpected(base::from_error_code(std::error_code(err, std::generic_category()), what));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and tells whether the close went well (a late write error shows here).
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// A folder's entries reach the disk only when the folder itself is flushed.
void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

struct Transfer {
  CURL* easy = nullptr;
  const std::atomic<bool>* stop = nullptr;
  const ModelProgress* report = nullptr;
  const ModelFile* row = nullptr;
  fs::path part;
  std::uint64_t have = 0;
  std::uint64_t done = 0;
  Fd file;
  bool opened = false;
  bool stopped = false;
  bool overlong = false;
  bool bad_status = false;
  std::optional<base::Error> failure;
};

long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The partial file is opened once the status is known: a 206 continues it, any
// other success starts it over.
bool open_part(Transfer& t) {
  t.opened = true;
  const bool resumed = status_of(t.easy) == 206;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resumed ? O_APPEND : O_TRUNC);
  const int fd = ::open(t.part.c_str(), flags, 0666);
  if (fd < 0) {
    t.failure = os_error(errno, fmt::format("can't open {}", t.part.string())).error();
    return false;
  }
  t.file.reset(fd);
  t.done = resumed ? t.have : 0;
  (*t.report)(t.row->name, t.done);
  return true;
}

std::size_t on_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.stop->load()) {
    t.stopped = true;
    return 0;
  }
  const long status = status_of(t.easy);
  if (status < 200 || status > 299) {
    t.bad_status = true;
    return 0;
  }
  if (!t.opened && !open_part(t)) return 0;
  if (t.done + n > t.row->size) {
    t.overlong = true;
    return 0;
  }
  std::size_t written = 0;
  while (written < n) {
    const ssize_t w = ::write(t.file.get(), data + written, n - written);
    if (w < 0) {
      if (errno == EINTR) continue;
      t.failure = os_error(errno, fmt::format("can't write {}", t.part.string())).error();
      return 0;
    }
    written += static_cast<std::size_t>(w);
  }
  t.done += n;
  (*t.report)(t.row->name, t.done);
  return n;
}

// Also called while no byte arrives, so a stalled server can still be left.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stop->load()) {
    t.stopped = true;
    return 1;
  }
  return 0;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One GET into the partial file. True when the body arrived whole, false when
// stopped.
base::Result<bool> fetch(const std::string& url, const ModelFile& row, const fs::path& part, std::uint64_t have,
                         const std::atomic<bool>& stop, const ModelProgress& report) {
  TRY(lookups_blocked(url));
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return base::fail("could not set up an HTTP request");
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, ListFree> headers;
  if (have > 0) {
    const std::string range = fmt::format("Range: bytes={}-", have);
    headers.reset(curl_slist_append(nullptr, range.c_str()));
    if (!headers) return base::fail("could not set up an HTTP request");
  }

  Transfer t;
  t.easy = h;
  t.stop = &stop;
  t.report = &report;
  t.row = &row;
  t.part = part;
  t.have = have;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunk));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_bytes);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_tick);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(h);
  if (t.stopped) return false;
  if (t.failure) return std::unexpected(*t.failure);
  const long status = status_of(h);
  if (t.bad_status || status < 200 || status > 299) {
    return std::unexpected(status_failure(static_cast<int>(status), url));
  }
  if (t.overlong) return base::fail(fmt::format("the answer from {} is longer than {} bytes", url, row.size));
  if (rc != CURLE_OK) {
    const std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return base::fail(fmt::format("request to {} failed: {}", url, why));
  }
  // An empty body still starts the file over (or leaves a resumed one as is).
  if (!t.opened && !open_part(t)) return std::unexpected(*t.failure);
  // Flushed before it can take the model's name: else a crash could leave a
  // file of the right length holding zeros, which the start's length check
  // would take for the model.
  if (::fsync(t.file.get()) != 0) return os_error(errno, fmt::format("can't flush {}", part.string()));
  if (!t.file.close()) return os_error(errno, fmt::format("can't write {}", part.string()));
  return true;
}

base::Result<bool> fetch_one(const fs::path& folder, const std::string& base, const ModelFile& row,
                             const std::atomic<bool>& stop, const ModelProgress& report) {
  if (row.sha256.empty()) return base::fail(fmt::format("no published digest for {}", row.name));
  const fs::path part = folder / (row.name + ".part");
  std::uint64_t have = 0;
  if (const auto meta = base::read_file_meta(part)) have = meta->size;
  if (have > row.size) {
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
      return os_error(errno, fmt::format("can't remove {}", part.string()));
    }
    have = 0;
  }
  if (have < row.size) {
    const bool whole = TRY(fetch(fmt::format("{}/{}", base, row.name), row, part, have, stop, report));
    if (!whole) return false;
  }
  const std::string digest = TRY(base::sha256_file(part));
  if (digest != row.sha256) {
    if (::unlink(part.c_str()) != 0) return os_error(errno, fmt::format("can't remove {}", part.string()));
    return base::fail(fmt::format("hash mismatch for {} (got {})", row.name, digest));
  }
  const fs::path final_path = folder / row.name;
  if (::rename(part.c_str(), final_path.c_str()) != 0) {
    return os_error(errno, fmt::format("can't rename {}", part.string()));
  }
  flush_folder(folder);
  return true;
}

}  // namespace

std::string model_server_base(const base::Env& env) {
  if (const auto url = env.non_empty("TOLVAR_MODELS_URL")) return *url;
  return std::string(kDefaultModelsUrl);
}

base::Result<bool> download_models(const fs::path& folder, std::string_view base_url,
                                   const std::vector<ModelFile>& rows, const std::atomic<bool>& stop,
                                   const ModelProgress& report) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(base::from_error_code(ec));
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  const ModelProgress quiet = [](std::string_view, std::uint64_t) {};
  const ModelProgress& tell = report ? report : quiet;
  for (const auto& row : core::models::missing_models_among(folder, rows)) {
    if (stop.load()) return false;
    auto got = fetch_one(folder, base, row, stop, tell);
    if (!got) return std::unexpected(got.error().context(fmt::format("download {}", row.name)));
    if (!*got) return false;
  }
  return true;
}

}  // namespace tolvar::meta::services

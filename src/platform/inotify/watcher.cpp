#include "platform/inotify/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"

namespace tolvar::platform::inotify {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                      IN_MOVED_FROM | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr int kPollMillis = 250;

std::string watch_error_text(const fs::path& folder, int err) {
  if (err == ENOSPC) {
    return fmt::format(
        "can't watch {}: the system's limit of watched folders is reached (raise fs.inotify.max_user_watches)",
        folder.string());
  }
  return fmt::format("can't watch {}: {}", folder.string(), std::strerror(err));
}

// A path is below (or is) a folder, by whole components.
bool at_or_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

struct Watcher::State {
  int fd = -1;
  int stop_fd = -1;
  fs::path root;
  WatchOptions options;
  std::unordered_map<int, fs::path> folders;  // watch descriptor -> folder; reader thread only
  std::atomic<std::size_t> count{0};
  std::mutex hold_lock;
  std::condition_variable hold_changed;
  bool hold = false;
  std::jthread reader;

  ~State() {
    if (fd >= 0) ::close(fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  bool skipped(const fs::path& folder) const { return options.skip_folder && options.skip_folder(folder); }

  // Watches `top` and every folder below it, without following links.
  // Only a failure on `top` itself is returned; folders below that can't be
  // watched are left out (and the watch limit is logged once).
  base::Result<void> add_tree(const fs::path& top) {
    std::vector<fs::path> stack{top};
    bool limit_logged = false;
    while (!stack.empty()) {
      fs::path folder = std::move(stack.back());
      stack.pop_back();
      const int wd = inotify_add_watch(fd, folder.c_str(), kFolderMask);
      if (wd < 0) {
        const int err = errno;
        if (folder == top) return std::unexpected(base::Error(watch_error_text(folder, err)));
        if (err == ENOSPC && !limit_logged) {
          base::log_line(fmt::format("watch: {}", watch_error_text(folder, err)));
          limit_logged = true;
        }
        continue;
      }
      folders[wd] = folder;
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) continue;
      while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        bool is_dir = entry->d_type == DT_DIR;
        fs::path child = folder / name;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir && !skipped(child)) stack.push_back(std::move(child));
      }
      ::closedir(dir);
    }
    count.store(folders.size());
    return {};
  }

  void forget_tree(const fs::path& top) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (at_or_below(it->second, top)) {
        inotify_rm_watch(fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
    count.store(folders.size());
  }

  void notify(NoticeKind kind, fs::path path, bool is_folder) {
    if (options.on_notice) options.on_notice(Notice{kind, std::move(path), is_folder});
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Notices were lost: watch whatever is new and have the whole root
      // looked at again.
      base::log_line(fmt::format("watch: notices were lost for {}; looking at it whole again", root.string()));
      (void)add_tree(root);
      notify(NoticeKind::created, root, true);
      return;
    }
    if (event.mask & IN_IGNORED) {
      folders.erase(event.wd);
      count.store(folders.size());
      return;
    }
    auto where = folders.find(event.wd);
    if (where == folders.end() || event.len == 0 || event.name[0] == '\0') return;
    fs::path path = where->second / event.name;
    const bool is_folder = event.mask & IN_ISDIR;
    if (is_folder) {
      if (event.mask & IN_MOVED_FROM) {
        forget_tree(path);
      } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (skipped(path)) return;
        // Watched before it is reported, so what lands in it meanwhile
        // either shows in the receiver's listing or raises its own notice.
        if (event.mask & IN_MOVED_TO) forget_tree(path);
        (void)add_tree(path);
        notify(NoticeKind::created, std::move(path), true);
      }
      return;
    }
    if (event.mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) {
      notify(NoticeKind::created, std::move(path), false);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
      notify(NoticeKind::modified, std::move(path), false);
    }
  }

  void wait_while_held() {
    std::unique_lock lock(hold_lock);
    hold_changed.wait(lock, [this] { return !hold; });
  }

  void run(const std::stop_token& stop) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kPollMillis);
      if (ready < 0) {
        if (errno == EINTR) continue;
        base::log_line(fmt::format("watch: {}: waiting failed: {}", root.string(), std::strerror(errno)));
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      wait_while_held();
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        handle(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

base::Result<std::unique_ptr<Watcher>> Watcher::start(const fs::path& root, WatchOptions options) {
  auto state = std::make_unique<State>();
  state->root = root;
  state->options = std::move(options);
  state->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0) {
    const int err = errno;
    if (err == EMFILE) {
      return std::unexpected(base::Error(fmt::format(
          "can't watch {}: the system's limit of watchers is reached (raise fs.inotify.max_user_instances)",
          root.string())));
    }
    return std::unexpected(base::Error(fmt::format("can't watch {}: {}", root.string(), std::strerror(err))));
  }
  state->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->stop_fd < 0) {
    return std::unexpected(base::Error(fmt::format("can't watch {}: {}", root.string(), std::strerror(errno))));
  }
  if (auto added = state->add_tree(root); !added) return std::unexpected(added.error());
  State* raw = state.get();
  try {
    state->reader = base::spawn_named("watch-notices", [raw](std::stop_token stop) { raw->run(stop); });
  } catch (const std::system_error& e) {
    return std::unexpected(base::Error(fmt::format("can't watch {}: no thread: {}", root.string(), e.what())));
  }
  return std::unique_ptr<Watcher>(new Watcher(std::move(state)));
}

Watcher::Watcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

Watcher::~Watcher() {
  if (!state_) return;
  const std::uint64_t one = 1;
  (void)!::write(state_->stop_fd, &one, sizeof one);
  hold_reader_for_test(false);
  if (state_->reader.joinable()) {
    state_->reader.request_stop();
    state_->reader.join();
  }
}

std::size_t Watcher::watch_count() const { return state_->count.load(); }

void Watcher::hold_reader_for_test(bool hold) {
  {
    std::lock_guard lock(state_->hold_lock);
    state_->hold = hold;
  }
  state_->hold_changed.notify_all();
}

}  // namespace tolvar::platform::inotify

#include "core/folders/folder_state.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "base/log.h"
#include "base/paths.h"

namespace tolvar::core::folders {

namespace {
std::atomic<bool> g_hands_off{false};
std::atomic<bool> g_write_into_files{true};
std::atomic<bool> g_place_move_running{false};
std::atomic<bool> g_account_hold{false};

std::shared_mutex g_data_lock;
std::optional<std::filesystem::path> g_data_folder;

std::shared_mutex g_managed_lock;
std::vector<std::string> g_managed;
std::shared_mutex g_excluded_lock;
std::vector<std::string> g_excluded;

std::shared_mutex g_protected_lock;
std::optional<std::vector<std::string>> g_protected;
ProtectedFoldersLoader g_protected_loader;
std::atomic<bool> g_said_unread{false};

// Inside the root, not the root itself; letter case counts.
bool under(const std::string& path, const std::string& root) {
  return base::path_inside(path, root) && !base::path_inside(root, path);
}

bool under_any(const std::vector<std::string>& roots, const std::string& path) {
  for (const auto& r : roots)
    if (under(path, r)) return true;
  return false;
}
}  // namespace

void set_hands_off(bool on, const std::filesystem::path& data_folder) {
  {
    std::unique_lock lock(g_data_lock);
    g_data_folder = data_folder;
  }
  g_hands_off.store(on);
}
bool hands_off() { return g_hands_off.load(); }

std::optional<std::filesystem::path> settings_data_folder() {
  std::shared_lock lock(g_data_lock);
  return g_data_folder;
}

void set_write_into_files(bool on) { g_write_into_files.store(on); }
bool write_into_files() { return g_write_into_files.load(); }
void set_place_move_running(bool on) { g_place_move_running.store(on); }
bool place_move_running() { return g_place_move_running.load(); }
void store_account_hold(bool on) { g_account_hold.store(on); }
bool account_hold() { return g_account_hold.load(); }

void set_managed_roots(std::vector<std::string> roots) {
  std::unique_lock lock(g_managed_lock);
  g_managed.swap(roots);
}

void set_excluded_roots(std::vector<std::string> roots) {
  std::unique_lock lock(g_excluded_lock);
  g_excluded.swap(roots);
}

bool in_excluded_folder(const std::string& path) {
  std::shared_lock lock(g_excluded_lock);
  return under_any(g_excluded, path);
}

bool in_managed_folder(const std::string& path) {
  if (hands_off()) return false;
  std::shared_lock lock(g_managed_lock);
  for (const auto& root : g_managed) {
    if (under(path, root)) return !in_excluded_folder(path);
  }
  return false;
}

void install_protected_folders_loader(ProtectedFoldersLoader loader) {
  std::unique_lock lock(g_protected_lock);
  g_protected_loader = std::move(loader);
}

void set_protected_folders(std::vector<std::string> folders) {
  std::unique_lock lock(g_protected_lock);
  g_protected = std::move(folders);
}

std::optional<std::vector<std::string>> loaded_protected_folders() {
  ProtectedFoldersLoader loader;
  {
    std::shared_lock lock(g_protected_lock);
    if (g_protected || !g_protected_loader) return g_protected;
    loader = g_protected_loader;
  }
  // The loader reads files and may save the list it made (which sets it
  // here), so it runs with no lock held; a list set meanwhile wins.
  auto list = loader();
  std::unique_lock lock(g_protected_lock);
  if (!g_protected) g_protected = std::move(list);
  return g_protected;
}

std::vector<std::string> protected_folders() {
  if (auto list = loaded_protected_folders()) return std::move(*list);
  if (!g_said_unread.exchange(true)) {
    base::log_line("protect: a folder was checked before the list of folders Tolvar stays out of was read");
  }
  return {};
}

bool in_protected_folder(const std::filesystem::path& path) {
  for (const auto& folder : protected_folders())
    if (base::path_within(path, folder)) return true;
  return false;
}

bool overlaps_protected_folder(const std::filesystem::path& path) {
  for (const auto& folder : protected_folders())
    if (base::path_within(path, folder) || base::path_within(folder, path)) return true;
  return false;
}

namespace detail {
void reset_folder_state_for_tests() {
  g_hands_off.store(false);
  {
    std::unique_lock lock(g_data_lock);
    g_data_folder.reset();
  }
  g_write_into_files.store(true);
  g_place_move_running.store(false);
  g_account_hold.store(false);
  set_managed_roots({});
  set_excluded_roots({});
  std::unique_lock lock(g_protected_lock);
  g_protected.reset();
  g_protected_loader = nullptr;
  g_said_unread.store(false);
}
}  // namespace detail

}  // namespace tolvar::core::folders

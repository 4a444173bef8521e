#include "engine/library/covers.h"

#include <algorithm>
#include <system_error>

#include "base/text.h"
#include "core/store/albums.h"
#include "core/store/merge.h"
#include "core/store/store.h"
#include "engine/job_queue.h"
#include "engine/storage.h"
#include "meta/covers/album_cover.h"

namespace tolvar::engine::library {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> parent_key(const std::string& key) {
  const auto slash = key.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return key.substr(0, slash);
}

// Every song's path with its album key in one query (the same keys as
// Store::album_key: a merge's art key first, else the track's own).
std::string paths_with_keys_sql(bool with_merges) {
  if (with_merges) {
    return "SELECT t.path, " + std::string(core::store::kMergedAlbumKeyExpr) + " FROM tracks t " +
           core::store::merge_join("t");
  }
  std::string one(core::store::kPlainAlbumKeySql);
  one.replace(one.rfind("?1"), 2, "t.id");
  return "SELECT t.path, (" + one + ") FROM tracks t";
}

}  // namespace

std::string path_key(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return base::to_lower_full(s);
}

HiddenFrontCache::HiddenFrontCache(LibrarySource source) : source_(std::move(source)) {}

void HiddenFrontCache::forget() {
  std::lock_guard guard(lock_);
  built_at_.reset();
  hidden_paths_.clear();
  hidden_folders_.clear();
}

std::uint64_t HiddenFrontCache::song_reads() const {
  std::lock_guard guard(lock_);
  return song_reads_;
}

void HiddenFrontCache::rebuild(std::chrono::steady_clock::time_point now) {
  hidden_paths_.clear();
  hidden_folders_.clear();
  const auto db = source_ ? source_() : std::nullopt;
  if (!db) {
    built_at_ = now;
    return;
  }
  auto store = core::store::Store::open(*db);
  built_at_ = base::clock().steady_now();
  if (!store) return;

  std::unordered_set<std::string> hidden_albums;
  if (auto st = store->db().prepare("SELECT album_key FROM album_visual_slot WHERE slot = 'front' AND source = ?1")) {
    if (st->bind_all("Hidden")) {
      while (true) {
        auto more = st->step();
        if (!more || !*more) break;
        if (auto key = st->opt_text(0)) hidden_albums.insert(std::move(*key));
      }
    }
  }
  if (hidden_albums.empty()) return;

  ++song_reads_;
  const bool with_merges = core::store::table_exists(*store, "album_merge_flat").value_or(false);
  auto st = store->db().prepare(paths_with_keys_sql(with_merges));
  if (!st) return;
  while (true) {
    auto more = st->step();
    if (!more || !*more) break;
    const auto path = st->opt_text(0);
    const auto key = st->opt_text(1);
    if (!path || !key || !hidden_albums.contains(*key)) continue;
    std::string pk = path_key(*path);
    if (auto folder = parent_key(pk)) hidden_folders_.insert(std::move(*folder));
    hidden_paths_.insert(std::move(pk));
  }
}

bool HiddenFrontCache::front_hidden(const std::optional<std::string>& folder, const std::vector<std::string>& files) {
  std::lock_guard guard(lock_);
  const auto now = base::clock().steady_now();
  if (!built_at_ || now - *built_at_ > kMaxAge) rebuild(now);
  if (hidden_paths_.empty()) return false;
  if (!files.empty()) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return hidden_paths_.contains(path_key(f)); });
  }
  if (!folder) return false;
  std::string key = path_key(*folder);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return hidden_folders_.contains(key);
}

std::optional<fs::path> open_request_store() {
  auto storage = resolve_storage();
  if (!storage) return std::nullopt;
  std::error_code ec;
  if (!fs::exists(storage->db, ec) || ec) return std::nullopt;
  return storage->db;
}

HiddenFrontCache& hidden_front_cache() {
  static HiddenFrontCache* cache = new HiddenFrontCache([]() -> std::optional<fs::path> {
    if (!store_is_open()) return std::nullopt;
    return open_request_store();
  });
  return *cache;
}

bool front_hidden(const std::optional<std::string>& folder, const std::vector<std::string>& files) {
  return hidden_front_cache().front_hidden(folder, files);
}

void forget_hidden_fronts() { hidden_front_cache().forget(); }

std::optional<CoverImage> album_cover_image(HiddenFrontCache& cache, const std::optional<std::string>& folder,
                                            const std::vector<std::string>& files) {
  if (!cache.front_hidden(folder, files)) {
    std::optional<fs::path> where;
    if (folder) where = fs::path(*folder);
    std::vector<fs::path> music(files.begin(), files.end());
    auto found = meta::covers::load_album_cover(where, music);
    if (found.kind == meta::covers::kCoverNone) return std::nullopt;
    return CoverImage{std::move(found.bytes),
                      found.kind == meta::covers::kCoverEmbedded ? CoverOrigin::Embedded : CoverOrigin::FileBeside,
                      std::move(found.from)};
  }
  // A hidden front: only a picture file beside the music may be shown.
  std::vector<fs::path> candidates;
  if (folder) candidates.emplace_back(*folder);
  for (const auto& f : files) candidates.push_back(fs::path(f).parent_path());
  for (const auto& c : candidates) {
    auto picture = meta::covers::find_folder_cover(c);
    if (!picture) continue;
    if (auto bytes = meta::covers::read_picture_file(*picture)) {
      return CoverImage{std::move(*bytes), CoverOrigin::FileBeside, picture->string()};
    }
  }
  return std::nullopt;
}

std::optional<CoverImage> album_cover_image(const std::optional<std::string>& folder,
                                            const std::vector<std::string>& files) {
  return album_cover_image(hidden_front_cache(), folder, files);
}

}  // namespace tolvar::engine::library

#include "engine/library/library_services.h"

#include <algorithm>
#include <unordered_set>

#include "engine/job_queue.h"
#include "engine/library/details.h"
#include "engine/settings/start_steps.h"

namespace tolvar::engine::library {

LibraryServices::LibraryServices(std::optional<std::filesystem::path> db_path) : db_path_(std::move(db_path)) {}

std::optional<SongFieldMap> LibraryServices::shelf_albums(const std::vector<std::int64_t>& track_ids) const {
  if (!db_path_) return std::nullopt;
  auto store = open_library_store(*db_path_);
  if (!store) return std::nullopt;
  auto fields = read_song_fields(*store, track_ids);
  if (!track_ids.empty() && fields.empty()) return std::nullopt;
  return fields;
}

std::unordered_map<std::int64_t, std::uint8_t> LibraryServices::track_ratings() const {
  return read_track_ratings(db_path_);
}

std::optional<core::store::FlatMerge> LibraryServices::album_merge_of(std::int64_t track_id) const {
  if (!db_path_) return std::nullopt;
  auto store = open_library_store(*db_path_);
  if (!store) return std::nullopt;
  auto merge = store->album_merge_of(track_id);
  return merge ? std::move(*merge) : std::nullopt;
}

std::vector<core::store::AlbumMerge> LibraryServices::album_merges(const std::vector<std::string>& album_keys) const {
  if (!db_path_) return {};
  auto store = open_library_store(*db_path_);
  if (!store) return {};
  auto merges = store->load_merge_map();
  if (!merges) return {};
  // Rows pointing into one of the albums count too: undoing a merge must put
  // back the rows it re-pointed.
  const std::unordered_set<std::string> wanted(album_keys.begin(), album_keys.end());
  std::vector<core::store::AlbumMerge> rows;
  for (const auto& [from, row] : *merges) {
    if (wanted.contains(from) || wanted.contains(row.into_key)) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.from_key < b.from_key; });
  return rows;
}

base::Result<std::string> LibraryServices::merge_albums(const std::vector<std::int64_t>& track_ids,
                                                        const std::string& title,
                                                        const inbox::MergeOptions& options) const {
  return inbox::album_merge_request(track_ids, title, options);
}

base::Result<std::string> LibraryServices::unmerge_album(const std::vector<std::int64_t>& track_ids,
                                                         const std::vector<core::store::AlbumMerge>& restore,
                                                         const inbox::UnmergeOptions& options) const {
  return inbox::album_unmerge_request(track_ids, restore, options);
}

std::expected<tags::RemoveQuestion, std::string> LibraryServices::remove_question(
    const std::vector<std::int64_t>& track_ids, const std::string& label) const {
  auto question = tags::build_remove_question(track_ids, label);
  if (!question) return std::unexpected(question.error().chain());
  return std::move(*question);
}

bool LibraryServices::start_remove(bool trash_requested, bool all_devices, const RemoveStartHook& hook,
                                   const std::optional<std::vector<std::int64_t>>& only_ids) const {
  return spawn_remove_thread(trash_requested, all_devices, hook, only_ids);
}

void LibraryServices::forget_remove_question() const { tags::set_remove_prompt(std::nullopt); }

void LibraryServices::queue_build() const { send_job(Job::Build{}); }

tags::AlbumRatingView LibraryServices::album_rating(std::string_view album_key) const {
  return tags::album_rating_view(album_key);
}

std::expected<void, std::string> LibraryServices::set_album_rating(std::string_view album_key,
                                                                   std::int64_t half) const {
  auto stored = tags::set_album_rating_request(album_key, half);
  if (!stored) return std::unexpected(stored.error().chain());
  return {};
}

bool LibraryServices::no_folder_move_running() const { return settings::no_folder_move_running(); }

std::shared_ptr<const LibraryServices> make_library_services(std::optional<std::filesystem::path> db_path) {
  return std::make_shared<const LibraryServices>(std::move(db_path));
}

PlayerHooks player_hooks() {
  PlayerHooks hooks;
  hooks.lyrics_versions = [](std::int64_t track_id) { return tags::lyrics_versions(track_id); };
  hooks.output_devices = [] { return playback::output_devices(); };
  return hooks;
}

}  // namespace tolvar::engine::library

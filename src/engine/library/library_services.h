#pragma once
// What the Library screen and the player screen reach the engine through.
// The Library screen's state holds one shared `LibraryServices`; each
// operation forwards to the engine service that does the work and adds only
// the rule written beside it. The order of the operations is fixed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/store/merge.h"
#include "engine/inbox/merge_requests.h"
#include "engine/library/removal.h"
#include "engine/library/shelf.h"
#include "engine/playback/output.h"
#include "engine/tags/album_rating.h"
#include "engine/tags/lyrics.h"
#include "engine/tags/remove_question.h"

namespace tolvar::engine::library {

class LibraryServices {
 public:
  // None when start-up knows no library database yet: the reads then answer
  // their empty forms, the requests still go out.
  explicit LibraryServices(std::optional<std::filesystem::path> db_path);

  const std::optional<std::filesystem::path>& db_path() const { return db_path_; }

  // 1. The shelf fields of those songs. None without a database, when the
  //    store can't be opened, or when ids were given and none came back.
  std::optional<SongFieldMap> shelf_albums(const std::vector<std::int64_t>& track_ids) const;
  // 2. Every rated song's rating in half stars; empty when there is no store.
  std::unordered_map<std::int64_t, std::uint8_t> track_ratings() const;
  // 3. The album merge that applies to the song; none without a store.
  std::optional<core::store::FlatMerge> album_merge_of(std::int64_t track_id) const;
  // 4. The merge rows that start at one of those album keys or point into
  //    one, by their source key; empty without a store.
  std::vector<core::store::AlbumMerge> album_merges(const std::vector<std::string>& album_keys) const;
  // 5. Queues the rename or merge; the status text, or "No library store".
  base::Result<std::string> merge_albums(const std::vector<std::int64_t>& track_ids, const std::string& title,
                                         const inbox::MergeOptions& options) const;
  // 6. Queues the un-merge (or the undo of a merge, putting `restore` back).
  base::Result<std::string> unmerge_album(const std::vector<std::int64_t>& track_ids,
                                          const std::vector<core::store::AlbumMerge>& restore,
                                          const inbox::UnmergeOptions& options) const;
  // 7. The question before removing the songs, or its error as the text the
  //    user sees (with its causes).
  std::expected<tags::RemoveQuestion, std::string> remove_question(const std::vector<std::int64_t>& track_ids,
                                                                   const std::string& label) const;
  // 8. Starts the confirmed removal; whether its thread started.
  //    With `only_ids`, only a pending removal of exactly those songs.
  bool start_remove(bool trash_requested, bool all_devices, const RemoveStartHook& hook,
                    const std::optional<std::vector<std::int64_t>>& only_ids = std::nullopt) const;
  // 9. The user cancelled the question.
  void forget_remove_question() const;
  // 10. Rebuilds the library snapshot on the store thread.
  void queue_build() const;
  // 11. The album's rating and its label, through a request connection.
  tags::AlbumRatingView album_rating(std::string_view album_key) const;
  // 12. Stores the album's own rating; an error as the text the user sees.
  std::expected<void, std::string> set_album_rating(std::string_view album_key, std::int64_t half) const;
  // 13. No move of the music folders is under way.
  bool no_folder_move_running() const;

 private:
  std::optional<std::filesystem::path> db_path_;
};

std::shared_ptr<const LibraryServices> make_library_services(std::optional<std::filesystem::path> db_path);

// The player screen's two hooks into the engine; neither holds state.
struct PlayerHooks {
  std::function<std::expected<std::vector<tags::LyricsVersion>, std::string>(std::int64_t)> lyrics_versions;
  // The default sound system's output devices.
  std::function<playback::OutputDeviceList()> output_devices;
};
PlayerHooks player_hooks();

}  // namespace tolvar::engine::library

#pragma once
// `Pipeline`: what every step of the metadata pipeline is handed for one job
// or pass: the store connection of the thread that owns it, the online
// clients and keys, a copy of the To Do settings, the switches that decide
// which steps run, and caches that live as long as the job.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "meta/pipeline/album_placement.h"
#include "meta/pipeline/service_keys.h"
#include "meta/services/cache_client.h"
#include "meta/services/http_client.h"
#include "meta/todo/todo_settings.h"

namespace tolvar::base {
class Env;
class KeyLookup;
}
namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

// A keyed cache that the tag stage's worker threads share under its lock.
class WorkerCache {
 public:
  WorkerCache() : state_(std::make_unique<State>()) {}

  std::optional<std::string> get(const std::string& key) const;
  void put(std::string key, std::string value);
  std::size_t size() const;

 private:
  struct State {
    mutable std::mutex lock;
    std::unordered_map<std::string, std::string> entries;
  };
  std::unique_ptr<State> state_;
};

// The memos of the identification steps; they start empty with each job.
struct RunCaches {
  std::unordered_map<std::string, std::string> answers;
};

// What one identification pass learns as it goes; emptied as a pass starts.
struct PassCache {
  FolderReleases folder_releases;
  ReleaseRecordingsMemo release_recordings;
};

// What the shared cache said it holds for a recording, and when we asked.
struct SharedAnswer {
  bool has_vector = false;
  std::int64_t best_coverage = 0;  // whole percent
  std::chrono::steady_clock::time_point asked;
};

class Pipeline {
 public:
  // The store worker's constructor; only allocates.
  Pipeline(core::store::Store& store, std::filesystem::path models_dir, ServiceKeys keys);
  // The same, for callers that hold the models folder as borrowed text (the
  // background listen pass, a single-song task).
  static Pipeline new_for_listen(core::store::Store& store, std::string_view models_dir, ServiceKeys keys);

  std::filesystem::path models_dir;
  ServiceKeys keys;
  services::HttpClient client;
  WorkerCache worker_cache;
  std::optional<services::CacheClient> shared_cache;
  std::unordered_set<std::int64_t> direct_ids;
  RunCaches caches;
  todo::TodoSettings todo;
  core::store::Store& store;
  std::uint32_t failed_lookups = 0;
  bool no_key_notice_given = false;
  PassCache pass;
  // Sharing with the vendor's cache: what it answered about recordings, and
  // no asking before `share_pause` after a failed ask.
  std::unordered_map<std::string, SharedAnswer> shared_answers;
  std::optional<std::chrono::steady_clock::time_point> share_pause;
  bool share_songs = true;
  bool listen = true;
  bool musicbrainz = true;
};

// The store worker's adjustments of a fresh context, before it runs an entry.

// Attaches the shared-cache client: its address is TOLVAR_CACHE_URL as the
// service keys are looked up (else the built-in address), its identity the
// one kept in `data_folder`. When that fails, says so on standard error and
// goes on without.
void with_shared_cache(Pipeline& p, const base::KeyLookup& keys,
                       const std::optional<std::filesystem::path>& data_folder);
// Copies the settings in and sets the process-wide track-number style from
// them: 0 when the numbering rule is not "auto", else the numbering form + 1.
void with_todo_settings(Pipeline& p, const todo::TodoSettings& settings);
// Sets `musicbrainz`; when off, a fresh client refuses the MusicBrainz host.
void with_lookups(Pipeline& p, bool allowed);

// The store-worker job a context is prepared for; each takes its own steps.
enum class JobKind {
  Scan,
  AddFile,
  FetchNow,
  CompareAlbums,
  Rescan,
  Reprocess,
  // A Reprocess that analyses the sound again: the keys and the context alone.
  Embed,
  // Sharing, To Do settings and lookups, no shared cache.
  Other,
};

// A context prepared for a store-worker job, in the fixed order: the keys,
// the context, `listen` off for a scan, a Rescan or a Reprocess, the shared
// cache (scan, added file, fetch now, Rescan, Reprocess), `share_songs` from
// the view preferences, the effective To Do settings, then whether
// MusicBrainz may be asked. An album comparison takes only the To Do
// settings and the lookups; an Embed run nothing past the context.
Pipeline pipeline_for_job(core::store::Store& store, const std::filesystem::path& models_dir, JobKind job,
                          const base::KeyLookup& keys, const std::optional<std::filesystem::path>& data_folder);

}  // namespace tolvar::meta::pipeline

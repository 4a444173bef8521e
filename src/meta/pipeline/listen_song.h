#pragma once
// Listening to one waiting song: check that the file is the version the
// library knows and isn't being written, take its audio vector from the
// shared cache when that has one at this machine's coverage, otherwise decode
// it and run the audio model here. The audio model's session is kept between
// songs, rebuilt when the thread count changes and freed after a quiet time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "core/models/runtime.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

// A vector offered by the shared cache; coverage in percent.
struct SharedVector {
  std::vector<float> vec;
  double coverage_percent = 0.0;
};

// One entry of the cache's list of changed vectors.
struct VectorChange {
  std::string mbid;
  double coverage_percent = 0.0;
  std::int64_t updated_at = 0;
};

// What asking the cache about the waiting songs gave: the songs whose vector
// the cache will deliver, and the songs whose recording was asked about.
struct QueueAsk {
  std::unordered_set<std::int64_t> pulled;
  std::unordered_set<std::int64_t> asked;
};

// The shared-cache calls listening needs, behind one narrow interface so the
// pass runs the same with or without a cache client.
class SharedVectorCache {
 public:
  virtual ~SharedVectorCache() = default;
  // Where the cache is, for the log.
  virtual std::string base_address() const = 0;
  // Sends up to `limit` vectors computed here that the cache hasn't had,
  // then the unidentified songs waiting to be shared: (sent, found waiting).
  virtual std::pair<std::uint64_t, std::uint64_t> send_waiting_vectors(std::size_t limit) = 0;
  // Asks in batches about the songs' recordings at the coverage target (percent).
  virtual QueueAsk ask_cache_for_queue(core::store::Store& store, const std::vector<std::int64_t>& track_ids,
                                       double target) = 0;
  // The vectors that changed after `since`, at most `limit`.
  virtual base::Result<std::vector<VectorChange>> vectors_since(std::string_view model_id,
                                                                std::string_view preproc_version, std::int64_t since,
                                                                std::size_t limit) = 0;
  // The recording id to ask the cache about for this song at this coverage
  // target (percent), or none when the song isn't worth asking about.
  virtual base::Result<std::optional<std::string>> cache_recording_for(core::store::Store& store,
                                                                       std::int64_t track_id, double target) = 0;
  virtual base::Result<std::optional<SharedVector>> vectors_for_recording(std::string_view recording,
                                                                          std::string_view model_id,
                                                                          std::string_view preproc_version,
                                                                          double min_coverage) = 0;
};

// Stands in until this installation has a cache identity: every call answers
// "no client".
class NoSharedCache final : public SharedVectorCache {
 public:
  std::string base_address() const override { return {}; }
  std::pair<std::uint64_t, std::uint64_t> send_waiting_vectors(std::size_t) override { return {0, 0}; }
  QueueAsk ask_cache_for_queue(core::store::Store&, const std::vector<std::int64_t>&, double) override { return {}; }
  base::Result<std::vector<VectorChange>> vectors_since(std::string_view, std::string_view, std::int64_t,
                                                        std::size_t) override;
  base::Result<std::optional<std::string>> cache_recording_for(core::store::Store&, std::int64_t, double) override;
  base::Result<std::optional<SharedVector>> vectors_for_recording(std::string_view, std::string_view,
                                                                  std::string_view, double) override;
};

// What listening to one song needs; owned by the listening thread.
struct ListenCtx {
  core::store::Store* store = nullptr;
  std::filesystem::path models;           // the folder holding the audio model file
  std::shared_ptr<SharedVectorCache> cache;  // none: no shared-cache client
  std::optional<core::models::AudioSession> session;
  std::optional<std::chrono::steady_clock::time_point> last_use;
  std::optional<std::uint32_t> thread_override;
};

struct SongOutcome {
  enum class Kind { Done, PutAside, Failed };
  Kind kind = Kind::Done;
  std::optional<base::Error> error;  // with Failed
  bool stored = false;
  bool from_cache = false;
};

// Whether the cache is to be asked for this song's vector at the target.
bool cache_will_answer(ListenCtx& ctx, std::int64_t track_id, double target);

SongOutcome listen_one_song(ListenCtx& ctx, const core::models::EnvHandle& env, std::int64_t track_id);

// Gentle mode runs the model on `count` threads; leaving it goes back to the
// session's default. A change drops the session so the next song builds one.
void set_thread_override(ListenCtx& ctx, bool gentle, std::uint32_t count);

// Frees the session once `quiet` has passed since it was last used.
bool release_if_quiet(ListenCtx& ctx, std::chrono::nanoseconds quiet);

// TOLVAR_MODEL_QUIET_S as whole seconds (a leading "+" allowed), else 120 s;
// read on every call.
std::chrono::seconds model_quiet_secs(const base::Env& vars = base::process_env());

// Replaces the library's vectors that cover less of a song than the shared
// cache's copy. The songs whose vector was replaced and the new change mark;
// cache errors end the pull with what was gathered, never an error.
struct PulledVectors {
  std::vector<std::int64_t> track_ids;
  std::int64_t since = 0;
};
PulledVectors pull_better_vectors(ListenCtx& ctx, std::int64_t since);

}  // namespace tolvar::meta::pipeline

#pragma once
// The listening pass's shared cache: asking about waiting songs, sending the
// vectors computed here and sharing unidentified songs go through the
// identification pipeline's sharing with the cache. Fetching one recording's
// vector and the list of changed vectors answer "no client" until this
// installation has the cache's download requests, and until then no song
// counts as coming from the cache.

#include <memory>

#include "meta/pipeline/listen_song.h"

namespace tolvar::meta::pipeline {

class Pipeline;

class PipelineSharedCache final : public SharedVectorCache {
 public:
  // `pipeline` holds the cache client; its `share_songs` says whether songs
  // may be shared.
  explicit PipelineSharedCache(std::unique_ptr<Pipeline> pipeline);
  ~PipelineSharedCache() override;

  std::string base_address() const override;
  std::pair<std::uint64_t, std::uint64_t> send_waiting_vectors(std::size_t limit) override;
  QueueAsk ask_cache_for_queue(core::store::Store& store, const std::vector<std::int64_t>& track_ids,
                               double target) override;
  base::Result<std::vector<VectorChange>> vectors_since(std::string_view model_id, std::string_view preproc_version,
                                                        std::int64_t since, std::size_t limit) override;
  base::Result<std::optional<std::string>> cache_recording_for(core::store::Store& store, std::int64_t track_id,
                                                               double target) override;
  base::Result<std::optional<SharedVector>> vectors_for_recording(std::string_view recording,
                                                                  std::string_view model_id,
                                                                  std::string_view preproc_version,
                                                                  double min_coverage) override;

 private:
  std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace tolvar::meta::pipeline

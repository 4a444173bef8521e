#include "meta/pipeline/listen_cache.h"

#include <cmath>

#include "meta/pipeline/handsoff.h"
#include "meta/pipeline/pipeline.h"

namespace tolvar::meta::pipeline {

namespace {

// The cache speaks whole percent.
std::int64_t whole_percent(double target) {
  return std::isfinite(target) && target > 0 ? static_cast<std::int64_t>(std::llround(target)) : 0;
}

}  // namespace

PipelineSharedCache::PipelineSharedCache(std::unique_ptr<Pipeline> pipeline) : pipeline_(std::move(pipeline)) {}
PipelineSharedCache::~PipelineSharedCache() = default;

std::string PipelineSharedCache::base_address() const {
  return pipeline_->shared_cache ? pipeline_->shared_cache->base_url : std::string();
}

std::pair<std::uint64_t, std::uint64_t> PipelineSharedCache::send_waiting_vectors(std::size_t limit) {
  return share_waiting(*pipeline_, static_cast<std::int64_t>(limit));
}

QueueAsk PipelineSharedCache::ask_cache_for_queue(core::store::Store&, const std::vector<std::int64_t>& track_ids,
                                                  double target) {
  auto plan = prefetch_shared_vectors(*pipeline_, track_ids, whole_percent(target));
  // No vector can be fetched yet, so none of these songs comes from the
  // cache: counting them as delivered would show them as fetched while
  // they are heard here.
  return QueueAsk{{}, std::move(plan.asked)};
}

base::Result<std::vector<VectorChange>> PipelineSharedCache::vectors_since(std::string_view, std::string_view,
                                                                           std::int64_t, std::size_t) {
  return base::fail("no client");
}

base::Result<std::optional<std::string>> PipelineSharedCache::cache_recording_for(core::store::Store&,
                                                                                  std::int64_t, double) {
  // Asking for a recording only makes sense once its vector can be fetched.
  return std::optional<std::string>();
}

base::Result<std::optional<SharedVector>> PipelineSharedCache::vectors_for_recording(std::string_view,
                                                                                     std::string_view,
                                                                                     std::string_view, double) {
  return base::fail("no client");
}

}  // namespace tolvar::meta::pipeline

#pragma once
// Reprocess: the audio vector and sound features of chosen songs computed
// again with the current audio model, without sending the songs back
// through identification; then the text vectors rebuilt.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "meta/pipeline/progress.h"

namespace tolvar::meta::pipeline {

class Pipeline;

struct ReEmbedCounts {
  std::uint64_t embedded = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const ReEmbedCounts&, const ReEmbedCounts&) = default;
};

// Songs of other devices and files that are gone are left out. A file that
// fails is counted and named on standard error; a song further along than
// 'embedded' keeps its status. A stop returns the counts so far and leaves
// the text vectors alone.
base::Result<ReEmbedCounts> re_embed(Pipeline& p, std::span<const std::int64_t> track_ids,
                                     const ProgressReporter& progress, const StopFlag& stop);

}  // namespace tolvar::meta::pipeline

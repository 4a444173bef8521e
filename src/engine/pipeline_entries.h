#pragma once
// The metadata pipeline's entries that the store worker's jobs call, in one
// table, so tests can put in their own entries that do real store work. A
// job whose entry is empty answers that it can't do this yet.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/layout/galaxy_view.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/progress.h"

namespace tolvar::engine {

struct WorkerEventContext;

using meta::pipeline::Pipeline;
using meta::pipeline::ProgressReporter;
using meta::pipeline::StopFlag;

// How an added file's work reports: a phase text and a fraction 0 to 1.
using AddProgress = std::function<void(std::string_view phase, double fraction)>;

// What analysing songs' sound again counted.
struct EmbedCounts {
  std::uint64_t analysed = 0;
  std::uint64_t failed = 0;
};

struct PipelineEntries {
  // Scans the roots and runs the chain of steps: a new chart when it charted
  // the galaxy, else none.
  std::function<base::Result<std::unique_ptr<core::layout::GalaxyChart>>(
      Pipeline&, const std::vector<std::filesystem::path>& roots, const ProgressReporter&, const StopFlag&)>
      scan_pass;
  // Adds one file and runs it through identification and tagging: its id.
  std::function<base::Result<std::int64_t>(Pipeline&, const std::filesystem::path&, const AddProgress&)> add_file;
  // The tag stage and album lookup for the songs: how many it handled.
  std::function<base::Result<std::uint64_t>(Pipeline&, std::span<const std::int64_t>, const ProgressReporter&,
                                            const StopFlag&)>
      process_batch;
  // Puts the songs (widened to their albums) back through the pipeline: the
  // ids it put back, in its order.
  std::function<base::Result<std::vector<std::int64_t>>(Pipeline&, std::span<const std::int64_t>,
                                                        const ProgressReporter&, const StopFlag&)>
      reprocess;
  // Every local song of the songs' albums, sorted and distinct.
  std::function<base::Result<std::vector<std::int64_t>>(core::store::Store&, std::span<const std::int64_t>)>
      widen_to_albums;
  // Analyses the local songs' sound again with the current model.
  std::function<base::Result<EmbedCounts>(Pipeline&, std::span<const std::int64_t>, const ProgressReporter&,
                                          const StopFlag&)>
      re_embed;
  // Compares albums with catalogue releases, giving way while `jobs_waiting`
  // says other jobs wait; sets `reported` when it published progress. How
  // many albums it compared.
  std::function<std::uint64_t(Pipeline&, WorkerEventContext& events, bool& reported,
                              const std::function<bool()>& jobs_waiting)>
      album_lookup_step;
};

// The program's entries.
PipelineEntries pipeline_entries();

namespace detail {
// Tests only: replaces the program's entries; none puts them back.
void set_pipeline_entries_for_test(std::optional<PipelineEntries> entries);
}  // namespace detail

}  // namespace tolvar::engine

#pragma once
// The store worker's pipeline entries for chosen songs: fetching everything
// again for a batch (widened to whole albums), registering a Rescan's or a
// Reprocess's files again and putting them back through the identify-and-
// tag chain, and the text vectors of a batch that ran to its end. Every
// entry runs on the store thread with the worker's context; the chain also
// finishes songs that were already waiting in 'new' or 'embedded'.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/file_meta.h"
#include "core/models/runtime.h"
#include "meta/pipeline/progress.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

class Pipeline;

// Every song on the same albums as the given ones (same release group, or
// same album artist's words and album title), ascending and distinct;
// songs of other devices never join.
base::Result<std::vector<std::int64_t>> widen_to_albums(core::store::Store& store,
                                                        std::span<const std::int64_t> track_ids);

// Fetch now: the widened batch is captured, put back for processing, its
// retries dropped, and run through the chain with its songs tagged by the
// tag workers. The widened ids; a stop is a success.
base::Result<std::vector<std::int64_t>> process_batch(Pipeline& p, std::span<const std::int64_t> track_ids,
                                                      const ProgressReporter& progress, const StopFlag& stop);

// Rescan and Reprocess: the widened songs' files are registered again (a
// file that is gone is skipped) and put back through the chain. The ids
// whose files were registered.
base::Result<std::vector<std::int64_t>> reprocess(Pipeline& p, std::span<const std::int64_t> track_ids,
                                                  const ProgressReporter& progress, const StopFlag& stop);

// The chain as a Rescan runs it; true when it ran to its end.
StepResult process_new(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                       const StopFlag& stop);

// The text vectors that are due, then each song's tag vector.
base::Result<void> batch_text_vectors(Pipeline& p, const core::models::EnvHandle& env,
                                      std::span<const std::int64_t> track_ids, const ProgressReporter& progress);

// A file's modification time as registered: whole seconds since the epoch,
// 0 before it; an error when the file system gives none.
base::Result<std::int64_t> registered_mtime(const base::FileMeta& meta, std::string_view path);

}  // namespace tolvar::meta::pipeline

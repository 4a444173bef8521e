#pragma once
// One music file that has just appeared becomes a finished song without
// waiting for the next scan: registered, its own tags captured, analysed
// from one decoding (fingerprint, measures, audio vector), identified the
// way a scan would (which also finishes songs earlier runs left waiting),
// and its text vectors brought up to date.

#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "meta/pipeline/progress.h"

namespace tolvar::meta::pipeline {

class Pipeline;

// The song's track id. A name that isn't UTF-8 is refused, as the walk
// refuses it: it can't be stored as the file's path. An error after the
// registration leaves the song in its status for the next scan.
base::Result<std::int64_t> add_file(Pipeline& p, const std::filesystem::path& path, const ProgressReporter& progress);

}  // namespace tolvar::meta::pipeline

#pragma once
// Measuring one music file with a single decode: its fingerprint, sound
// features and axis measures, and for the identification pipeline also its
// audio vector.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "core/analysis/features.h"
#include "core/analysis/fingerprint.h"
#include "core/models/embed.h"
#include "core/store/records.h"

namespace tolvar::core::store {

class Store;

// Everything `analyse_file` found; nothing of it is stored yet.
struct FileAnalysis {
  std::optional<AxisMeasureValues> measures;
  analysis::Fingerprint fingerprint;
  models::AudioVec embedding{};
  analysis::SoundFeatures features;
  double coverage = 0.0;  // share of the song the model windows heard, 0..1
};

// What one decoding of a file gives the scan; nothing of it is stored yet.
struct FileMeasures {
  analysis::Fingerprint fingerprint;
  analysis::SoundFeatures features;
  std::optional<AxisMeasureValues> measures;
};

// The reading half of `measure_file`, which needs no store: any thread may
// run it. An error is the file's, not the caller's.
base::Result<FileMeasures> read_file_measures(const std::filesystem::path& path);
// The storing half: what was read, or the file's failure in the track's row
// (status `error`). Only a store error is answered.
base::Result<void> store_file_measures(Store& store, std::int64_t track_id, const base::Result<FileMeasures>& read);

// Decodes, fingerprints and measures the track's file and stores the results,
// or the failure in the track's row (status `error`). Only a store error is
// answered.
base::Result<void> measure_file(Store& store, std::int64_t track_id, const std::filesystem::path& path);

// The full analysis of one file with the caller's audio model; opens no store.
// Hears the device benchmark's share of the song, or the fewest windows when
// no benchmark is held.
base::Result<FileAnalysis> analyse_file(models::AudioSession& model, const std::filesystem::path& path);

}  // namespace tolvar::core::store

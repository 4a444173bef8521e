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

// Decodes, fingerprints and measures the track's file and stores the results,
// or the failure in the track's row (status `error`). Only a store error is
// answered.
base::Result<void> measure_file(Store& store, std::int64_t track_id, const std::filesystem::path& path);

// The full analysis of one file with the caller's audio model; opens no store.
// Hears the device benchmark's share of the song, or the fewest windows when
// no benchmark is held.
base::Result<FileAnalysis> analyse_file(models::AudioSession& model, const std::filesystem::path& path);

}  // namespace tolvar::core::store

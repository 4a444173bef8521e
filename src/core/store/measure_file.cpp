#include "core/store/measure_file.h"

#include <cstdio>

#include <fmt/format.h>

#include "core/analysis/axis_measures.h"
#include "core/analysis/decode.h"
#include "core/models/device_benchmark.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// A failed measuring is no failure of the caller's: the track simply has no measures.
std::optional<AxisMeasureValues> measures_of(const analysis::DecodedAudio& audio) {
  auto measured = analysis::axis_measures_of(audio);
  if (!measured || !*measured) return std::nullopt;
  return (*measured)->values();
}

}  // namespace

void Store::put_features(std::int64_t track_id, const analysis::SoundFeatures& features,
                         const std::optional<AxisMeasureValues>& measures) {
  // Straight to standard error, as these lines have always gone.
  if (auto r = put_audio_features(track_id, features); !r) {
    fmt::print(stderr, "tolvar: graph axes: track {}: features not stored ({})\n", track_id, r.error().chain());
  }
  if (measures) {
    if (auto r = put_measures(track_id, *measures); !r) {
      fmt::print(stderr, "tolvar: graph axes: track {}: axis measures not stored ({})\n", track_id,
                 r.error().chain());
    }
  }
}

// The decoded song lives only inside this call, so it is released before
// anything is written.
base::Result<FileMeasures> read_file_measures(const std::filesystem::path& path) {
  FileMeasures out;
  const auto audio = TRY(analysis::probe_audio(path));
  out.measures = measures_of(audio);
  out.fingerprint = TRY(analysis::fingerprint_file(audio));
  out.features = analysis::sound_features_of(audio);
  return out;
}

base::Result<void> store_file_measures(Store& store, std::int64_t track_id, const base::Result<FileMeasures>& read) {
  if (!read) return store.set_track_error(track_id, read.error().chain());
  TRY(store.put_fingerprint(track_id, read->fingerprint.encoded, read->fingerprint.duration_s));
  store.put_features(track_id, read->features, read->measures);
  return {};
}

base::Result<void> measure_file(Store& store, std::int64_t track_id, const std::filesystem::path& path) {
  return store_file_measures(store, track_id, read_file_measures(path));
}

base::Result<FileAnalysis> analyse_file(models::AudioSession& model, const std::filesystem::path& path) {
  double share = 0.0;  // the fewest windows
  if (auto benchmark = models::device_benchmark_cached()) {
    share = models::device_share(*benchmark).share / 100.0;
  }
  const analysis::DecodedAudio audio = TRY(analysis::probe_audio(path));
  FileAnalysis out;
  out.fingerprint = TRY(analysis::fingerprint_file(audio));
  const models::ModelWindows windows = TRY(models::decode_for_model(audio, share));
  out.coverage = windows.coverage;
  out.embedding = TRY(models::collect_embed_inputs(model, windows.windows));
  out.measures = measures_of(audio);
  out.features = analysis::sound_features_of(audio);
  return out;
}

}  // namespace tolvar::core::store

#include "meta/pipeline/add_file.h"

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/models/device_benchmark.h"
#include "core/models/embed.h"
#include "core/store/measure_file.h"
#include "core/store/store.h"
#include "meta/pipeline/batch_entries.h"
#include "meta/pipeline/identify_chain.h"
#include "meta/pipeline/pipeline.h"
#include "meta/pipeline/scan_steps.h"
#include "meta/todo/file_tag_capture.h"

namespace tolvar::meta::pipeline {

base::Result<std::int64_t> add_file(Pipeline& p, const std::filesystem::path& path, const ProgressReporter& progress) {
  const auto meta = TRY(base::read_file_meta(path));
  const std::string& text = path.native();
  const std::int64_t mtime = TRY(registered_mtime(meta, text));
  if (!base::is_valid_utf8(text)) {
    return base::fail(fmt::format("{}: the file name isn't valid UTF-8", base::path_text(path)));
  }
  const auto registration = TRY(p.store.register_file(text, static_cast<std::int64_t>(meta.size), mtime));
  const std::int64_t id = registration.track_id;
  const auto env = TRY(core::models::ort_environment());
  // Nothing in this entry asks it to stop; the steps that take a flag get one.
  const StopFlag stop{false};

  if (registration.changed) {
    TRY(todo::capture_file_tags(p.store, id, path));
    auto session = TRY(core::models::embed_session(env, p.models_dir / core::models::kAudioModelFile));
    const auto analysis = TRY(core::store::analyse_file(session, path));
    TRY(p.store.put_embedding(id, core::models::kAudioModelId, core::models::kAudioPreprocVersion,
                              analysis.embedding, analysis.coverage, analysis.fingerprint.encoded,
                              analysis.fingerprint.duration_s));
    p.store.put_features(id, analysis.features, analysis.measures);
    if (progress) progress(Progress{text, 1, 1, kPhaseReading});
  }
  TRY(identify_waiting(p, progress, stop));
  TRY(text_vectors(p, env, progress, false));
  return id;
}

}  // namespace tolvar::meta::pipeline

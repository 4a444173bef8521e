#pragma once
// The timed steps a scan runs after its walk, each picking its songs by
// status and working through them one by one on the caller's thread:
// fingerprints of new files, sound measurements, identity from the files' own
// tags, the audio model's listening, and text vectors. Each reports progress
// after every song and looks at the stop flag before the next one.

#include <cstdint>
#include <functional>

#include "base/error.h"
#include "core/models/embed.h"
#include "core/models/runtime.h"
#include "meta/pipeline/progress.h"
#include "meta/pipeline/text_vectors.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

class Pipeline;

// New files: decoded once each for fingerprint, duration, sound features and
// axis measures, then `embedded`; a file that can't be read ends 'error'
// with its reason and the step goes on.
StepResult fingerprint_new(core::store::Store& store, const ProgressReporter& progress, const StopFlag& stop);

// Sound features and axis measures where they are missing; the number of
// database rows the step changed, so a caller can tell its own writes apart.
// A stop ends it like the end of its list.
base::Result<std::uint64_t> measure_missing(core::store::Store& store, const ProgressReporter& progress,
                                            const StopFlag& stop);

// Embedded songs take their identity from their own tags (no recording id)
// and become `identified`. A stop ends it like the end of its list.
base::Result<void> file_identity(core::store::Store& store, const ProgressReporter& progress, const StopFlag& stop);

// `listen_missing` when the context listens and no stop was asked for;
// otherwise only passes the stop flag on.
StepResult listen_after_tags(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                             const StopFlag& stop);

// Opens the audio model for listening; the real one reads the model file of
// the context's models folder.
using OpenAudioSession = std::function<base::Result<core::models::AudioSession>(const Pipeline& p)>;
OpenAudioSession audio_session_opener(core::models::EnvHandle env);

// Songs without a vector of the audio model get one, within the device's
// share of the processor. Every caller (scan, new songs, batch) hands its own
// reporter.
StepResult listen_missing(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                          const StopFlag& stop);
StepResult listen_missing_with(Pipeline& p, const OpenAudioSession& open, const ProgressReporter& progress,
                               const StopFlag& stop);

// Rebuilds text vectors: true when it ran, false when `skip_if_idle` was
// asked and nothing is due.
base::Result<bool> text_vectors(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                                bool skip_if_idle);
base::Result<bool> text_vectors_with(Pipeline& p, const OpenTextModel& open, const ProgressReporter& progress,
                                     bool skip_if_idle);

}  // namespace tolvar::meta::pipeline

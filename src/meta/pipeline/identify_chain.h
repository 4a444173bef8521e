#pragma once
// The identify-and-tag chain: new songs are read (on a second thread with
// its own connection when there is a database file, so identification
// starts with the first song read), every song waiting for identification
// is identified online and handed to the tag stage, and last the songs
// still lacking an audio vector are listened to when the context listens.
// The scan runs it in place of its offline steps; the store worker's batch,
// rescan and reprocess entries run it whatever the online switches say.

#include "base/error.h"
#include "core/models/runtime.h"
#include "meta/pipeline/progress.h"

namespace tolvar::meta::pipeline {

class Pipeline;

// False when a stop request ended it. Where no second connection can be had
// and the device is in Hands-off mode or online lookups are off, songs take
// their identity from their own tags instead.
StepResult embed_and_identify(Pipeline& p, const core::models::EnvHandle& env, const ProgressReporter& progress,
                              const StopFlag& stop);

// The songs waiting in 'embedded', one after the other: identified online
// and tagged, their computed vectors offered to the shared cache; or, in
// Hands-off mode or with online lookups off, named from their own tags. A
// stop leaves the rest for the next run.
base::Result<void> identify_waiting(Pipeline& p, const ProgressReporter& progress, const StopFlag& stop);

}  // namespace tolvar::meta::pipeline

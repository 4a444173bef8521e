#pragma once
// Thread "store-edit": records finished plays and saves tag edits on a
// connection of its own, so that they are handled while thread "store" is
// busy with a long job. Any other job that reaches it goes on to "store".

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/jobs.h"
#include "engine/worker_context.h"

namespace tolvar::engine {

// Runs until the edit channel is closed and drained; nothing escapes it.
void edit_worker_main(std::shared_ptr<const WorkerContext> context, JobReceiver edits, JobSender store,
                      std::shared_ptr<std::mutex> event_lock);

// Why an edit that writes into files can't run now; none for an edit that
// stays in the library.
std::optional<std::string> edit_refusal(const Job::Edit& edit);

}  // namespace tolvar::engine

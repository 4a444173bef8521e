#pragma once
// What thread "store" does for each kind of job once the loop let it through.

#include <chrono>
#include <functional>
#include <string_view>

#include "engine/jobs.h"

namespace tolvar::engine {

struct StoreWorker;

// What a job ends with when its body failed with a fault rather than an error.
inline constexpr std::string_view kInternalErrorText =
    "Tolvar hit an internal error and stopped this step (details in tolvar.log)";

// Runs the job's body. Scans and added files end through their own failure
// when the body faults; other faults reach the caller.
void run_store_job(StoreWorker& worker, Job& job);

namespace detail {
// Tests only: runs in place of the body of every kind but flushes, on both
// store threads; the loops, refusals, counters and locks around it stay.
// An empty hook puts the real bodies back.
using JobBodyHook = std::function<void(Job&)>;
void set_job_body_hook_for_test(JobBodyHook hook);
JobBodyHook job_body_hook();
// Tests only: how the jobs wait (an added file's retry after a busy
// database); empty puts the real sleep back.
using Sleep = std::function<void(std::chrono::milliseconds)>;
void set_sleep_for_test(Sleep sleep);
}  // namespace detail

}  // namespace tolvar::engine

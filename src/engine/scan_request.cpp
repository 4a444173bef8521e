#include "engine/scan_request.h"

#include "engine/job_queue.h"
#include "engine/jobs.h"

namespace tolvar::engine {

std::optional<std::string> request_scan() {
  if (library_open_failed()) return "The library couldn't be opened, so there's nothing to scan into.";
  if (!store_is_open()) return "The library isn't open yet.";
  if (scan_running()) return "A scan is already running.";
  set_scan_running(true);
  send_job(Job::Scan{});
  return std::nullopt;
}

}  // namespace tolvar::engine

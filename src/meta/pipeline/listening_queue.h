#pragma once
// The songs the background listening pass will listen to next: one
// process-wide list that the pass fills and sharing reads a copy of.

#include <cstdint>
#include <vector>

namespace tolvar::meta::pipeline {

void set_listening_queue(std::vector<std::int64_t> track_ids);
std::vector<std::int64_t> listening_queue_snapshot();

}  // namespace tolvar::meta::pipeline

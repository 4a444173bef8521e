#pragma once
// Asking the store worker for a scan of the music folders.

#include <optional>
#include <string>

namespace tolvar::engine {

// Queues a scan and marks it running; the refusal when the library can't
// take one now.
std::optional<std::string> request_scan();

}  // namespace tolvar::engine

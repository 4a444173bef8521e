#pragma once
// Errors of file work: what was being done, with the system's error as the
// cause, so the full chain reads "copy a → b: No space left on device".

#include <string>
#include <system_error>

#include "base/error.h"

namespace tolvar::meta::covers {

// The context text around a system error.
base::Error file_error(const std::error_code& cause, std::string context);
// The context text around an error already made.
base::Error file_error_ctx(const base::Error& cause, std::string context);

}  // namespace tolvar::meta::covers

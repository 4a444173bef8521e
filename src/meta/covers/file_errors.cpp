#include "meta/covers/file_errors.h"

namespace tolvar::meta::covers {

base::Error file_error(const std::error_code& cause, std::string context) {
  return base::from_error_code(cause).context(std::move(context));
}

base::Error file_error_ctx(const base::Error& cause, std::string context) { return cause.context(std::move(context)); }

}  // namespace tolvar::meta::covers

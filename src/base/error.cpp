#include "base/error.h"

#include <fmt/format.h>

namespace tolvar::base {

std::string Error::chain() const {
  std::string out = text_;
  for (const Error* e = source(); e != nullptr; e = e->source()) {
    out += ": ";
    out += e->text();
  }
  return out;
}

Error from_error_code(const std::error_code& ec, std::string_view what) {
  std::string text = what.empty() ? ec.message() : fmt::format("{}: {}", what, ec.message());
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return Error(static_cast<std::errc>(ec.value()), std::move(text));
  }
  return Error(std::move(text));
}

}  // namespace tolvar::base

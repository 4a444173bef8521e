#include "engine/words.h"

#include <fmt/format.h>

namespace tolvar::engine {

std::string plural(std::uint64_t count, std::string_view noun) {
  return fmt::format("{} {}{}", count, noun, plural_s(count));
}

}  // namespace tolvar::engine

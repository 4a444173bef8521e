#include "meta/tags/track_number_style.h"

#include <atomic>

namespace tolvar::meta::tags {

namespace {
std::atomic<std::uint8_t> g_style{0};
}

void set_track_number_style(std::uint8_t style) { g_style.store(style); }
std::uint8_t track_number_style() { return g_style.load(); }

}  // namespace tolvar::meta::tags

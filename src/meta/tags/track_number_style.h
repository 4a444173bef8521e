#pragma once
// How the tag writer writes track numbers: one process-wide value that the
// pipeline sets from the To Do numbering rule.

#include <cstdint>

namespace tolvar::meta::tags {

// 0 as they are, 1 zero-padded ("01"), 2 plain ("1"), 3 with the total ("1/12").
void set_track_number_style(std::uint8_t style);
std::uint8_t track_number_style();

}  // namespace tolvar::meta::tags

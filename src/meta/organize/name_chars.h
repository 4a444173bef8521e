#pragma once
// The character helpers file and folder names are built with.

#include "base/text.h"

namespace tolvar::meta::organize {

using base::append_char;
using base::is_alphanumeric;
using base::is_white_space;
using base::next_char;
using base::trim_white_space;

}  // namespace tolvar::meta::organize

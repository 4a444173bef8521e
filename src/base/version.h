#pragma once
// The program's version as start-up records it, for the log's start banner
// and crash reports.

#include <string>
#include <string_view>

namespace tolvar::base {

// Stores the version once; later calls change nothing.
void set_app_version(std::string_view version);

// The stored version; "0.0.0" while none is stored.
std::string app_version();

namespace detail {
// Tests only: back to no stored version.
void reset_app_version_for_test();
}  // namespace detail

}  // namespace tolvar::base

#pragma once
// Base64 for the page: standard, padded encoding for inline picture
// addresses, and a lenient decoder for pictures pasted into a report.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvar::ui {

// RFC 4648 with "+" and "/", padded with "=".
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

// Line feeds, carriage returns, spaces and "=" are skipped wherever they
// stand; any other byte outside the alphabet makes the text unacceptable
// (none). Bits that don't make a whole byte at the end are dropped.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tolvar::ui

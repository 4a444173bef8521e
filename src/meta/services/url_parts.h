#pragma once
// What libcurl's own URL parser makes of an address. Checks on where a request
// goes read the address through the same parser that sends the request, so
// that a check and the request can never disagree about the host.

#include <optional>
#include <string>
#include <string_view>

namespace tolvar::meta::services {

struct UrlParts {
  std::string scheme;                // lower-cased
  std::string host;                  // as written; an IPv6 host keeps its brackets
  std::optional<std::string> port;   // only when the address names one
  bool has_user_info = false;        // user, password or login options before the host
};

// None when libcurl can't parse the address (no scheme, a bad host or port ...).
std::optional<UrlParts> parse_url(std::string_view address);

// The address with its query and fragment cut off: what log lines and error
// texts may show, since queries carry service keys.
std::string url_for_log(std::string_view address);

// Percent-encodes every byte except ASCII letters, digits and "-._~", with
// upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace tolvar::meta::services

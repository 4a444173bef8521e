#include "meta/services/url_parts.h"
#include "base/text.h"

#include <memory>

#include <curl/curl.h>

namespace tolvar::meta::services {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}


}  // namespace

std::optional<UrlParts> parse_url(std::string_view address) {
  std::unique_ptr<CURLU, UrlHandleFree> url(curl_url());
  if (!url) return std::nullopt;
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  UrlParts parts;
  parts.scheme = base::ascii_lower(*scheme);
  parts.host = std::move(*host);
  parts.port = part(url.get(), CURLUPART_PORT);
  // An empty user ("http://@host") still comes back as a part, so any of these
  // means the address had something before its host.
  parts.has_user_info = part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD) ||
                        part(url.get(), CURLUPART_OPTIONS);
  return parts;
}

std::string url_for_log(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace tolvar::meta::services

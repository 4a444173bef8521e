// Cover Art Archive image records read into the cover search's candidates.

#include <nlohmann/json.hpp>

#include "meta/covers/cover_candidate.h"

namespace tolvar::meta::covers {
namespace {

const std::string* text_member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string secure(std::string address) {
  static constexpr std::string_view kPlain = "http://";
  for (auto at = address.find(kPlain); at != std::string::npos; at = address.find(kPlain, at + 8)) {
    address.replace(at, kPlain.size(), "https://");
  }
  return address;
}

}  // namespace

std::optional<CoverCandidate> caa_image_candidate(bool group, const std::optional<std::string>& release,
                                                  std::uint64_t position, const nlohmann::json& image) {
  const std::string* full = text_member(image, "image");
  if (full == nullptr) return std::nullopt;
  CoverCandidate c;
  c.url = secure(*full);
  const std::string* thumb = nullptr;
  if (image.contains("thumbnails")) {
    const auto& thumbs = image["thumbnails"];
    for (const char* size : {"500", "large", "250"}) {
      if ((thumb = text_member(thumbs, size)) != nullptr) break;
    }
  }
  c.preview = secure(thumb != nullptr ? *thumb : *full);
  const std::string* comment = text_member(image, "comment");
  c.label = comment != nullptr && !comment->empty() ? *comment : "front";
  c.release = release;
  c.position = position;
  c.source = group ? CoverSource::caa_release_group : CoverSource::caa_release;
  return c;
}

}  // namespace tolvar::meta::covers

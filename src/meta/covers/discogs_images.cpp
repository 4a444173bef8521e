// Discogs image records read into the cover search's and the record visuals'
// picture records.

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "meta/covers/cover_candidate.h"
#include "meta/covers/release_photo.h"

namespace tolvar::meta::covers {
namespace {

const std::string* text_member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

const std::string* usable_uri(const nlohmann::json& image) {
  const std::string* uri = text_member(image, "uri");
  return uri != nullptr && !uri->empty() ? uri : nullptr;
}

std::string thumbnail(const nlohmann::json& image, const std::string& uri) {
  const std::string* small = text_member(image, "uri150");
  return small != nullptr && !small->empty() ? *small : uri;
}

// A non-negative integer that fits 32 bits; anything else is unknown.
std::optional<std::uint32_t> dimension(const nlohmann::json& image, const char* key) {
  auto it = image.find(key);
  if (it == image.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  } else if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

bool is_primary(const nlohmann::json& image) {
  const std::string* type = text_member(image, "type");
  return type != nullptr && *type == "primary";
}

}  // namespace

std::optional<CoverCandidate> discogs_image_candidate(const std::string& release, std::uint64_t index,
                                                      const nlohmann::json& image) {
  const std::string* uri = usable_uri(image);
  if (uri == nullptr) return std::nullopt;
  const bool primary = is_primary(image);
  CoverCandidate c;
  c.url = *uri;
  c.preview = thumbnail(image, *uri);
  c.label = primary ? "primary" : "secondary";
  c.release = release;
  c.width = dimension(image, "width");
  c.height = dimension(image, "height");
  c.position = primary ? index : index + 1000;
  c.source = CoverSource::discogs;
  return c;
}

std::optional<ReleasePhoto> discogs_photo(std::uint32_t& counter, const nlohmann::json& image) {
  const std::string* uri = usable_uri(image);
  if (uri == nullptr) return std::nullopt;
  ++counter;
  ReleasePhoto p;
  if (is_primary(image)) {
    p.slot = "front";
    p.label = "Front";
  } else {
    p.label = fmt::format("Discogs image {}", counter);
  }
  p.url = *uri;
  p.thumb_url = thumbnail(image, *uri);
  p.source = "DC";
  p.kind = "photo";
  p.width = dimension(image, "width").value_or(0);
  p.height = dimension(image, "height").value_or(0);
  return p;
}

}  // namespace tolvar::meta::covers

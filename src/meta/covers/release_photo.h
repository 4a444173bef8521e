#pragma once
// One photo of a record for the record visuals.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::meta::covers {

struct ReleasePhoto {
  std::string slot;  // "front" for the primary picture, else empty
  std::string label;
  std::string url;
  std::string thumb_url;
  std::optional<std::string> note;
  std::optional<std::string> credit;
  std::string source;  // "DC" for Discogs
  std::string kind;    // "photo"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ReleasePhoto&, const ReleasePhoto&) = default;
};

// A photo from one element of a Discogs release's "images"; `counter` (the
// caller's, from 0 per release) counts every image with a usable "uri".
std::optional<ReleasePhoto> discogs_photo(std::uint32_t& counter, const nlohmann::json& image);

}  // namespace tolvar::meta::covers

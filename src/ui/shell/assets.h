#pragma once
// The web front end as the binary carries it: every file of ui/dist
// compressed with zlib at build time, inflated when the page asks for it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvar::ui {

struct AssetFile {
  // From the front end's root, with a leading "/" ("/index.html").
  std::string_view path;
  std::string_view mime;
  std::span<const unsigned char> compressed;
  std::uint64_t size = 0;
};

class FrontendAssets {
 public:
  FrontendAssets() = default;
  explicit FrontendAssets(std::vector<AssetFile> files);

  // The file at `path`; "/" is "/index.html". Null when there is none.
  const AssetFile* find(std::string_view path) const;
  std::span<const AssetFile> files() const { return files_; }

 private:
  std::vector<AssetFile> files_;
};

// The front end built into this binary.
FrontendAssets embedded_frontend_assets();

// The file's bytes; an error when the packed data is damaged.
base::Result<std::string> inflate_asset(const AssetFile& file);

namespace detail {
// One row of the generated index of the packed front end.
struct EmbeddedAsset {
  const char* path;
  const char* mime;
  std::uint64_t offset;
  std::uint64_t compressed_size;
  std::uint64_t size;
};
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;
const unsigned char* embedded_assets_blob();
}  // namespace detail

}  // namespace tolvar::ui

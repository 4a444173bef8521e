#include "ui/shell/assets.h"

#include <algorithm>

#include <zlib.h>

namespace tolvar::ui {

FrontendAssets::FrontendAssets(std::vector<AssetFile> files) : files_(std::move(files)) {
  std::ranges::sort(files_, {}, &AssetFile::path);
}

const AssetFile* FrontendAssets::find(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  auto it = std::ranges::lower_bound(files_, path, {}, &AssetFile::path);
  if (it == files_.end() || it->path != path) return nullptr;
  return &*it;
}

FrontendAssets embedded_frontend_assets() {
  std::vector<AssetFile> files;
  files.reserve(detail::kEmbeddedAssetCount);
  const unsigned char* blob = detail::embedded_assets_blob();
  for (std::size_t i = 0; i < detail::kEmbeddedAssetCount; ++i) {
    const auto& row = detail::kEmbeddedAssets[i];
    files.push_back(AssetFile{row.path, row.mime, {blob + row.offset, row.compressed_size}, row.size});
  }
  return FrontendAssets(std::move(files));
}

base::Result<std::string> inflate_asset(const AssetFile& file) {
  std::string out(file.size, '\0');
  uLongf out_size = static_cast<uLongf>(file.size);
  int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, file.compressed.data(),
                      static_cast<uLong>(file.compressed.size()));
  if (rc != Z_OK || out_size != file.size) {
    return base::fail("the packed front-end file " + std::string(file.path) + " is damaged (zlib " +
                      std::to_string(rc) + ")");
  }
  return out;
}

}  // namespace tolvar::ui

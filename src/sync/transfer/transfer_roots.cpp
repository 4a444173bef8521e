#include "sync/transfer/transfer_roots.h"

#include "base/paths.h"
#include "core/folders/folder_state.h"

namespace tolvar::sync::transfer {

void set_transfer_roots(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::string> texts;
  for (const auto& r : roots) texts.push_back(base::path_text(r));
  core::folders::set_managed_roots(std::move(texts));
}

}  // namespace tolvar::sync::transfer

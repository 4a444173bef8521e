#include "meta/pipeline/write_back.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "meta/services/cache_requests.h"

namespace tolvar::meta::pipeline {
namespace {

namespace fs = std::filesystem;

// A path with "." or ".." parts could name a file outside the root it seems
// to lie under, so such a path is never taken as inside one.
bool plain_absolute(const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

}  // namespace

base::Result<fs::path> write_back_path(core::store::Store& store, std::int64_t track_id,
                                       const std::vector<fs::path>& roots) {
  if (!services::server_flag_allows("write_back")) {
    return base::fail("writing tags into files is switched off by Tolvar for now (a safety switch)");
  }
  const fs::path path(TRY(store.db().query_one<std::string>("SELECT path FROM tracks WHERE id = ?1", track_id)));
  const std::string shown = base::path_text(path);
  if (plain_absolute(path)) {
    for (const auto& root : roots) {
      if (root.empty() || !base::path_inside(path, root)) continue;
      const fs::path rest = path.lexically_relative(root.lexically_normal());
      for (const auto& part : rest) {
        if (base::to_lower_full(base::path_text(part)) == "inbox") {
          return base::fail(fmt::format("{} is in an Inbox or a folder Tolvar stays out of; not writing", shown));
        }
      }
      if (core::folders::in_protected_folder(path)) {
        return base::fail(fmt::format("{} is in an Inbox or a folder Tolvar stays out of; not writing", shown));
      }
      return path;
    }
  }
  return base::fail(fmt::format("{} is not under a library root; not writing", shown));
}

base::Result<std::vector<std::string>> own_tag_edits(core::store::Store& store, std::int64_t track_id) {
  auto st = TRY(store.db().prepare(
      "SELECT new FROM edits WHERE track_id = ?1 AND field = 'tag+' AND new LIKE ?2"
      " UNION SELECT old FROM edits WHERE track_id = ?1 AND field = 'tag-' AND old LIKE ?2"));
  TRY(st.bind_all(track_id, std::string("You:%")));
  std::vector<std::string> out;
  while (TRY(st.step())) out.push_back(st.text(0));
  return out;
}

}  // namespace tolvar::meta::pipeline

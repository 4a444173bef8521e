#include "ui/shell/areas.h"

namespace tolvar::ui {

std::shared_ptr<Areas> build_areas(std::shared_ptr<engine::EventChannel> event_sender,
                                   std::optional<std::filesystem::path> library_db,
                                   std::optional<std::filesystem::path> inbox_folder) {
  auto areas = std::make_shared<Areas>();
  areas->core.event_sender = std::move(event_sender);
  areas->core.library_db = std::move(library_db);
  areas->core.inbox_folder = std::move(inbox_folder);
  library_area_new(*areas);
  inbox_area_start(*areas);
  return areas;
}

std::optional<std::string> staged_update_version(Areas& areas) {
  std::shared_ptr<StagedUpdateCell> cell;
  {
    std::lock_guard lock(areas.core.staged_update_lock);
    cell = areas.core.staged_update;
  }
  if (!cell) return std::nullopt;
  std::lock_guard lock(cell->lock);
  if (!cell->staged) return std::nullopt;
  return cell->staged->version;
}

}  // namespace tolvar::ui

#include "meta/organize/filing.h"

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "meta/organize/duplicates.h"
#include "meta/organize/existing_copies.h"
#include "meta/organize/file_moves.h"
#include "meta/organize/move_journal.h"
#include "meta/organize/staged_filing.h"
#include "meta/services/cache_requests.h"
#include "meta/tags/track_number_style.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
namespace folders = core::folders;
using base::Result;
using core::store::Store;

namespace {

std::string extension_text(const fs::path& p) {
  std::string ext = base::path_text(p.extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

// "07 Intro" is in place as "07 Intro" or as a name free_path numbered from
// it, "07 Intro (2)".
bool same_or_numbered_stem(std::string_view current, std::string_view wanted) {
  if (current == wanted) return true;
  if (!current.starts_with(wanted)) return false;
  const std::string_view rest = current.substr(wanted.size());
  return rest.size() >= 3 && rest.starts_with(" (") && rest.ends_with(")");
}

}  // namespace

namespace {

TodoRule rule_of(std::uint8_t stored) {
  switch (stored) {
    case 0: return TodoRule::automatic;
    case 2: return TodoRule::off;
    default: return TodoRule::manual;
  }
}

}  // namespace

FilingOptions filing_options(const todo::TodoSettings& settings) {
  FilingOptions o;
  o.write_files = settings.write_files != 0;
  o.upload = settings.upload != 0;
  o.duplicates_rule = rule_of(settings.rule(todo::IssueKind::duplicates));
  o.numbering_rule = rule_of(settings.rule(todo::IssueKind::numbering));
  switch (settings.numbering) {
    case 0: o.numbering = "01"; break;
    case 1: o.numbering = "1"; break;
    case 2: o.numbering = "1/12"; break;
    default: break;
  }
  return o;
}

std::uint8_t numbering_style_for(const FilingOptions& o) {
  if (o.numbering_rule != TodoRule::automatic) return 0;
  if (o.numbering == "01") return 1;
  if (o.numbering == "1") return 2;
  if (o.numbering == "1/12") return 3;
  return 0;
}

Result<FilingReport> file_into_library(Store& store, std::span<const std::int64_t> track_ids,
                                       const LibraryFolders& f, const FilingOptions& options) {
  // Saving and filing is the user's own request: it writes into files even
  // with writing into files switched off, and the scope closes however the
  // job ends.
  folders::ScopedWrites scope(folders::WriteScope::user_action);
  tags::set_track_number_style(numbering_style_for(options));

  FilingReport report;
  const fs::path dups = duplicates_folder(f);
  for (const std::int64_t id : track_ids) {
    auto path_row = store.track_path(id);
    if (!path_row || path_row->empty()) {
      report.not_filed.emplace_back(id, "no such song");
      continue;
    }
    const fs::path current = *path_row;
    if (!base::path_inside(current, f.inbox) || base::path_inside(f.inbox, current)) {
      report.not_filed.emplace_back(id, "not in the Inbox");
      continue;
    }
    if (base::path_inside(current, dups)) {
      report.not_filed.emplace_back(id, "a parked copy in Inbox/Duplicates (use Keep both / Swap)");
      continue;
    }
    if (TRY(file_unavailable(store, id))) {
      report.not_filed.emplace_back(id, "its file isn't on this device");
      continue;
    }
    const auto names = TRY(filing_names(store, id));
    if (!names) {
      report.not_filed.emplace_back(id, "it needs a title and an artist");
      continue;
    }
    if (options.duplicates_rule != TodoRule::automatic) {
      if (auto copy = TRY(filed_path_for(store, id, current, f, *names))) {
        report.already_in_library.emplace_back(id, *copy);
        continue;
      }
    }
    auto outcome = file_one_track(store, id, current, f, *names, options.write_files);
    if (!outcome) {
      report.not_filed.emplace_back(id, outcome.error().chain());
      continue;
    }
    if (std::holds_alternative<Parked>(*outcome)) {
      report.parked.push_back(id);
      continue;
    }
    const Filed& filed = std::get<Filed>(*outcome);
    report.filed.emplace_back(id, filed.path);
    if (filed.names_unwritten) report.names_unwritten.emplace_back(id, *filed.names_unwritten);
    if (!filed.source_gone) report.source_left.emplace_back(id, current);
  }
  if (options.upload) {
    for (const auto& [id, path] : report.filed) TRY(store.queue_upload(id));
    for (const auto id : report.parked) TRY(store.queue_upload(id));
  }
  return report;
}

RefileOutcome refile(Store& store, std::int64_t track_id, const fs::path& current, const LibraryFolders& f) {
  auto run = [&]() -> Result<RefileOutcome> {
    if (!services::server_flag_allows("refile")) return NotMoved{};
    if (!base::path_inside(current, f.library) || base::path_inside(current, f.inbox)) return NotMoved{};
    if (TRY(file_unavailable(store, track_id))) return NotMoved{};
    if (!TRY(store.track(track_id))) return NotMoved{};
    const auto names = TRY(filing_names(store, track_id));
    if (!names) return NotMoved{};

    const TargetFolders target = TRY(target_path(store, track_id, *names, f.library));
    const std::string new_name = file_name_for(*names, extension_text(current));
    const std::string new_stem = base::path_text(fs::path(new_name).stem());
    const bool same_folder = base::to_lower_full(base::path_text(current.parent_path())) ==
                             base::to_lower_full(base::path_text(target.file_folder));
    if (same_folder && same_or_numbered_stem(base::to_lower_full(base::path_text(current.stem())),
                                             base::to_lower_full(new_stem))) {
      return NotMoved{};
    }
    if (auto copy = TRY(library_copy_of(store, track_id, *names, f.library))) return DuplicateOf{*copy};

    fs::path destination = target.file_folder / new_name;
    if (base::something_at(destination)) {
      if (TRY(same_song_at(store, track_id, *names, destination))) return DuplicateOf{destination};
      destination = free_path(destination);
    }
    const auto text_tags = TRY(store.visible_text_tags(track_id));
    const StagedFile staged = TRY(stage_into_library(store, track_id, current, destination, *names, text_tags, true));
    if (auto ver = store.new_file_ver(track_id); !ver) {
      base::log_line(fmt::format("organize: file version for {}: {}", track_id, ver.error().chain()));
    }
    Moved moved;
    moved.path = destination;
    moved.carried = carry_companions(current, destination);
    detail::move_step(detail::MoveStep::companions_carried);
    moved.old_gone = close_move(store, staged.row_id, current);
    if (moved.old_gone) {
      auto tidied = tidy_after_move(current, target.album_folder, f.library);
      moved.carried.insert(moved.carried.end(), tidied.begin(), tidied.end());
      detail::move_step(detail::MoveStep::tidied);
    }
    return moved;
  };
  auto r = run();
  if (!r) return std::move(r.error());
  return std::move(*r);
}

}  // namespace tolvar::meta::organize

#include "engine/tags/remove_question.h"

#include <fmt/format.h>

#include "core/folders/folder_state.h"
#include "core/store/store.h"
#include "engine/library/covers.h"
#include "engine/library/file_facts.h"

namespace tolvar::engine::tags {

namespace {

struct PendingRemoval {
  std::mutex lock;
  std::optional<library::RemovalRequest> request;
};

PendingRemoval& pending_removal() {
  // Never destroyed: a removal may be confirmed while the process exits.
  static auto* const slot = new PendingRemoval;
  return *slot;
}

std::string count_line(const library::RemoveFileFacts& facts) {
  const auto n = facts.ids.size();
  if (n == 0) return "Nothing to remove here: these tracks are only on your other devices.";
  std::string line = fmt::format("{} {}", n, n == 1 ? "track" : "tracks");
  if (facts.files != 0) line = fmt::format("{} \u00B7 {}", line, library::size_text(facts.bytes));
  return line;
}

std::string folder_line(const library::RemoveFileFacts& facts) {
  if (facts.folders.empty()) return {};
  if (facts.folders.size() == 1) return fmt::format("in {}", facts.folders.front().string());
  return fmt::format("in {} folders: {}, \u2026", facts.folders.size(), facts.folders.front().string());
}

std::string extra_sentences(const library::RemoveFileFacts& facts) {
  std::vector<std::string> parts;
  const std::uint64_t n = facts.ids.size();
  if (facts.files != 0 && n > facts.files) {
    const auto gone = n - facts.files;
    parts.push_back(fmt::format("{} already gone from disk.",
                                gone == 1 ? std::string("1 file is") : fmt::format("{} files are", gone)));
  }
  if (facts.remote != 0) {
    parts.push_back(fmt::format(
        "{} only on your other devices and stay there.",
        facts.remote == 1 ? std::string("1 more track is") : fmt::format("{} more tracks are", facts.remote)));
  }
  std::string note;
  for (const auto& part : parts) note += (note.empty() ? "" : " ") + part;
  return note;
}

}  // namespace

base::Result<RemoveQuestion> build_remove_question(const std::vector<std::int64_t>& track_ids,
                                                   const std::string& label) {
  const auto path = library::open_request_store();
  if (!path) return base::fail("the library store isn't open");
  auto store = TRY(core::store::open_store_at(*path));
  auto facts = TRY(library::remove_file_facts(store, track_ids));
  const bool hands_off = core::folders::hands_off();
  const bool write_files = core::folders::write_into_files();

  RemoveQuestion question;
  question.what = label;
  const auto cut = label.find(" \u00B7 ");
  question.name = cut == std::string::npos ? label : label.substr(0, cut);
  question.summary = count_line(facts);
  question.place = folder_line(facts);
  question.note = extra_sentences(facts);
  if (hands_off) {
    question.trash_off = "Tolvar isn't changing music files on this device right now, so it can't move this one.";
  } else if (write_files) {
    question.trash_off = "None of these files are on this PC.";
    question.can_trash = facts.files != 0;
  } else {
    question.trash_off = kWriteFilesOff;
  }
  // Nothing syncs songs between devices yet, so no song counts as shared.
  question.synced = false;
  question.nothing = facts.ids.empty();
  question.ids = facts.ids;

  library::RemovalRequest request;
  request.track_ids = facts.ids;
  request.paths.assign(facts.paths.begin(), facts.paths.end());
  request.label = label;
  set_remove_prompt(std::move(request));
  return question;
}

RemoveQuestion remove_prompt_note(RemoveQuestion question, bool may_write) {
  if (!may_write && question.can_trash) {
    question.can_trash = false;
    question.trash_off = kWriteFilesOff;
  }
  return question;
}

void set_remove_prompt(std::optional<library::RemovalRequest> request) {
  auto& slot = pending_removal();
  std::optional<library::RemovalRequest> old;
  {
    std::lock_guard lock(slot.lock);
    old = std::exchange(slot.request, std::move(request));
  }
}

std::optional<library::RemovalRequest> take_pending_removal() {
  auto& slot = pending_removal();
  std::lock_guard lock(slot.lock);
  return std::exchange(slot.request, std::nullopt);
}

std::optional<library::RemovalRequest> take_pending_removal(const std::vector<std::int64_t>& only_ids) {
  auto& slot = pending_removal();
  std::lock_guard lock(slot.lock);
  if (!slot.request || slot.request->track_ids != only_ids) return std::nullopt;
  return std::exchange(slot.request, std::nullopt);
}

}  // namespace tolvar::engine::tags

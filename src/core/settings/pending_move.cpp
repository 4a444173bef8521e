#include "core/settings/pending_move.h"

#include "base/paths.h"
#include "core/settings/view_prefs.h"

namespace tolvar::core::settings {

using json = nlohmann::json;

namespace {
const char* phase_text(MovePhase p) {
  switch (p) {
    case MovePhase::files_done:
      return "files_done";
    case MovePhase::saved:
      return "saved";
    case MovePhase::moving:
      break;
  }
  return "moving";
}

std::uint64_t count_of(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}
}  // namespace

nlohmann::ordered_json pending_move_json(const PendingMove& m) {
  nlohmann::ordered_json j;
  j["which"] = m.place ? 1 : 0;
  j["from"] = base::path_text(m.from);
  j["to"] = base::path_text(m.to);
  j["v"] = 2;
  j["phase"] = phase_text(m.phase);
  j["back"] = m.back;
  j["done"] = m.done;
  j["total"] = m.total;
  return j;
}

std::optional<PendingMove> decode_pending_move(const json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto which = v.find("which");
  const auto from = v.find("from");
  const auto to = v.find("to");
  if (which == v.end() || !which->is_number_integer()) return std::nullopt;
  if (from == v.end() || !from->is_string() || to == v.end() || !to->is_string()) return std::nullopt;
  PendingMove m;
  // Any whole number but 0 is the Library.
  m.place = which->is_number_unsigned() ? which->get<std::uint64_t>() != 0 : which->get<std::int64_t>() != 0;
  m.from = from->get<std::string>();
  m.to = to->get<std::string>();
  if (auto p = v.find("phase"); p != v.end() && p->is_string()) {
    if (*p == "files_done") m.phase = MovePhase::files_done;
    if (*p == "saved") m.phase = MovePhase::saved;
  }
  if (auto b = v.find("back"); b != v.end() && b->is_boolean()) m.back = b->get<bool>();
  m.done = count_of(v, "done");
  m.total = count_of(v, "total");
  return m;
}

std::optional<PendingMove> read_pending_move() {
  auto v = view_pref("pending_move");
  if (!v) return std::nullopt;
  return decode_pending_move(*v);
}

base::Result<void> write_pending_move(const std::optional<PendingMove>& move) {
  const json value = move ? json::parse(pending_move_json(*move).dump()) : json();
  // The key stays on this device; the note is made all the same, like every
  // preference write, and the sync rules leave it out.
  return set_view_pref_checked("pending_move", value);
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> pending_inbox_move() {
  auto m = read_pending_move();
  if (!m || m->place) return std::nullopt;
  return std::pair{m->from, m->to};
}

base::Result<void> mark_files_done(PendingMove move) {
  move.phase = MovePhase::files_done;
  return write_pending_move(move);
}

}  // namespace tolvar::core::settings

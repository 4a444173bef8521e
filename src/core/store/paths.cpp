// Path tests and the rewrites of stored paths when folders move.

#include "core/store/paths.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/store/schema.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace fs = std::filesystem;

std::string normalised_path(std::string_view path) {
  std::string s(path);
  std::ranges::replace(s, '\\', '/');
  return base::to_lower_full(s);
}

std::string folder_prefix(std::string_view folder) {
  std::string s = normalised_path(folder);
  while (!s.empty() && s.back() == '/') s.pop_back();
  s.push_back('/');
  return s;
}

std::optional<fs::path> find_real_path(const fs::path& base, std::string_view relative) {
  fs::path current = base;
  std::size_t i = 0;
  while (i <= relative.size()) {
    const auto end = relative.find_first_of("/\\", i);
    const auto piece = relative.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? relative.size() + 1 : end + 1;
    if (piece.empty()) continue;

    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) return std::nullopt;
    std::optional<fs::path> match;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto name = it->path().filename();
      if (base::to_lower_full(base::path_text(name)) == piece) {
        match = current / name;
        break;
      }
    }
    if (!match) return std::nullopt;
    current = *match;
  }
  return current;
}

Result<std::vector<std::int64_t>> Store::tracks_under(std::string_view folder) {
  const std::string prefix = folder_prefix(folder);
  std::vector<std::int64_t> ids;
  auto st = TRY(db_.prepare_cached("SELECT id, path FROM tracks WHERE status <> 'remote' ORDER BY id"));
  while (TRY(st->step())) {
    if (normalised_path(st->text(1)).starts_with(prefix)) ids.push_back(st->int64(0));
  }
  return ids;
}

Result<std::int64_t> Store::move_prefix(std::string_view old_prefix, std::string_view new_prefix) {
  return sql::immediate_transaction(db_, [&]() -> Result<std::int64_t> {
    constexpr std::string_view kRewrite =
        "UPDATE OR IGNORE {} SET path = ?2 || substr(path, length(?1) + 1) WHERE substr(path, 1, length(?1)) = ?1";
    const auto moved = TRY(db_.execute(fmt::format(kRewrite, "tracks"), old_prefix, new_prefix));
    TRY(db_.execute(fmt::format(kRewrite, "scan_ignore"), base::to_lower_full(old_prefix),
                    base::to_lower_full(new_prefix)));
    return moved;
  });
}

namespace {

std::string trim_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return std::string(s);
}

bool readable(const fs::path& p) { return base::read_file_meta(p).has_value(); }

// `path` moved from below `old_root` to below `new_root`: its new text, or
// none when it isn't below the old root or hasn't moved.
std::optional<std::string> rebase(std::string_view path, std::string_view old_root, std::string_view new_root) {
  const std::size_t n = old_root.size();
  if (path.size() < n) return std::nullopt;
  // Byte n must start a character.
  if (n < path.size() && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80) return std::nullopt;
  if (base::to_lower_full(path.substr(0, n)) != base::to_lower_full(old_root)) return std::nullopt;
  if (n < path.size() && path[n] != '/' && path[n] != '\\') return std::nullopt;
  std::string candidate = std::string(new_root) + std::string(path.substr(n));
  if (!readable(candidate) && readable(std::string(path))) return std::nullopt;
  return candidate;
}

}  // namespace

Result<std::int64_t> Store::reroot(std::string_view old_root_in, std::string_view new_root_in) {
  const std::string old_root = trim_separators(old_root_in);
  const std::string new_root = trim_separators(new_root_in);
  TRY(db_.execute_batch(kCleanSlateSchema));

  return sql::immediate_transaction(db_, [&]() -> Result<std::int64_t> {
    std::int64_t changed = 0;

    struct IgnoreRow {
      std::string key;
      std::optional<std::int64_t> size;
    };
    std::vector<IgnoreRow> ignored;
    {
      auto st = TRY(db_.prepare("SELECT path, size FROM scan_ignore"));
      while (TRY(st.step())) ignored.push_back({st.text(0), st.opt_int64(1)});
    }
    const std::string old_key = base::to_lower_full(old_root);
    for (const auto& row : ignored) {
      if (!row.key.starts_with(old_key)) continue;
      const std::string_view rest = std::string_view(row.key).substr(old_key.size());
      if (!rest.empty() && rest.front() != '/' && rest.front() != '\\') continue;

      auto at_new = find_real_path(new_root, rest);
      std::optional<base::FileMeta> new_meta;
      if (at_new) {
        if (auto m = base::read_file_meta(*at_new)) new_meta = *m;
      }
      const auto at_old = find_real_path(old_root, rest);
      const bool found_old = at_old && readable(*at_old);
      if (found_old && !new_meta) continue;  // the file hasn't moved

      const std::string new_key = ignore_key(new_root + std::string(rest));
      if (new_meta && new_meta->is_regular && row.size && static_cast<std::uint64_t>(*row.size) == new_meta->size) {
        const FileStamp stamp = file_stamp(*new_meta);
        changed += TRY(db_.execute(
            "UPDATE OR IGNORE scan_ignore SET path = ?2, size = ?3, mtime_ms = ?4, born_ms = ?5 WHERE path = ?1",
            row.key, new_key, static_cast<std::int64_t>(stamp.size), stamp.mtime_ms, stamp.born_ms));
      } else {
        changed += TRY(db_.execute("UPDATE OR IGNORE scan_ignore SET path = ?2 WHERE path = ?1", row.key, new_key));
      }
    }

    std::vector<std::string> dirs;
    {
      auto st = TRY(db_.prepare("SELECT dir FROM cover_seen"));
      while (TRY(st.step())) dirs.push_back(st.text(0));
    }
    for (const auto& dir : dirs) {
      if (auto moved = rebase(dir, old_root, new_root)) {
        changed += TRY(db_.execute("UPDATE OR IGNORE cover_seen SET dir = ?2 WHERE dir = ?1", dir, *moved));
      }
    }

    struct MoveRow {
      std::int64_t track_id;
      std::string src, dest;
    };
    std::vector<MoveRow> moves;
    {
      auto st = TRY(db_.prepare("SELECT track_id, src, dest FROM clean_slate_move"));
      while (TRY(st.step())) moves.push_back({st.int64(0), st.text(1), st.text(2)});
    }
    for (const auto& m : moves) {
      if (auto dest = rebase(m.dest, old_root, new_root)) {
        changed += TRY(db_.execute("UPDATE OR IGNORE clean_slate_move SET dest = ?3 WHERE track_id = ?1 AND src = ?2",
                                   m.track_id, m.src, *dest));
      }
      if (auto src = rebase(m.src, old_root, new_root)) {
        changed += TRY(db_.execute("UPDATE OR IGNORE clean_slate_move SET src = ?3 WHERE track_id = ?1 AND src = ?2",
                                   m.track_id, m.src, *src));
      }
    }
    return changed;
  });
}

}  // namespace tolvar::core::store

// Ignored To Do issues live in `issue_ignore`, which syncs between devices:
// a row is never deleted (bringing an issue back leaves ignored = 0) and its
// time never goes back, so the later change wins everywhere.

#include "core/store/ignored_issues.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/text.h"
#include "core/store/store.h"

namespace tolvar::core::store {

namespace {

// Kinds whose issue spans several items, each ignored on its own.
constexpr std::array<std::string_view, 3> kPerItemKinds = {"use_release", "add_cover", "slot_song"};

bool starts_with(std::string_view s, std::string_view prefix, std::string_view& rest) {
  if (!s.starts_with(prefix)) return false;
  rest = s.substr(prefix.size());
  return true;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

}  // namespace

std::string path_tail_hash(std::string_view path, std::size_t n) {
  const std::string lower = base::to_lower_full(path);
  std::vector<std::string_view> parts;
  std::string_view rest = lower;
  while (!rest.empty()) {
    const auto at = rest.find_first_of("/\\");
    const auto part = rest.substr(0, at);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  std::string tail;
  for (std::size_t i = parts.size() - std::min(n, parts.size()); i < parts.size(); ++i) {
    if (!tail.empty()) tail.push_back('/');
    tail.append(parts[i]);
  }

  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
  return hex(std::span(digest).first(8));
}

std::string portable_scope(std::string_view s) {
  std::string_view rest;
  if (starts_with(s, "art:", rest)) return "art:" + portable_scope(rest);
  if (starts_with(s, "file:", rest)) return "file~" + path_tail_hash(rest, 3);
  if (starts_with(s, "cover:", rest)) {
    // The last three fields are numbers; the inner scope may hold colons.
    std::array<std::string_view, 3> fields;
    for (int i = 2; i >= 0; --i) {
      const auto at = rest.rfind(':');
      if (at == std::string_view::npos) return std::string(s);
      fields[i] = rest.substr(at + 1);
      rest = rest.substr(0, at);
    }
    return "cover:" + portable_scope(rest) + ":" + std::string(fields[0]) + ":" + std::string(fields[1]) + ":" +
           std::string(fields[2]);
  }
  if (starts_with(s, "alb:dir:", rest)) return "alb:dir~" + path_tail_hash(rest, 2);
  if (const auto at = s.rfind("|dir:"); at != std::string_view::npos) {
    return portable_scope(s.substr(0, at)) + "|dir~" + path_tail_hash(s.substr(at + 5), 2);
  }
  if (starts_with(s, "alb:in:", rest)) {
    if (const auto bar = rest.find('|'); bar != std::string_view::npos) {
      return "alb:in~" + path_tail_hash(rest.substr(0, bar), 2) + std::string(rest.substr(bar));
    }
  }
  return std::string(s);
}

Result<std::vector<IgnoredIssue>> Store::ignored_issues() {
  std::vector<IgnoredIssue> out;
  auto st = TRY(db_.prepare_cached("SELECT scope, issue FROM issue_ignore WHERE ignored <> 0 ORDER BY scope, issue"));
  // Rows written before scopes were portable read back in the portable form.
  while (TRY(st->step())) out.push_back({portable_scope(st->text(0)), st->text(1)});
  return out;
}

Result<bool> Store::set_issue_ignore(std::string_view scope, std::string_view issue, bool ignored) {
  const std::string p = portable_scope(scope);
  const std::int64_t now = base::clock().unix_seconds();
  // Each statement is atomic alone; a clock set back never moves `at` back.
  const std::int64_t updated = TRY(db_.execute(
      "UPDATE issue_ignore SET ignored = ?3, at = max(at, ?4) WHERE scope = ?1 AND issue = ?2 AND ignored <> ?3", p,
      issue, ignored, now));
  const std::int64_t inserted = TRY(db_.execute(
      "INSERT INTO issue_ignore (scope, issue, ignored, at) SELECT ?1, ?2, ?3, ?4"
      " WHERE NOT EXISTS (SELECT 1 FROM issue_ignore WHERE scope = ?1 AND issue = ?2)",
      p, issue, ignored, now));
  return updated + inserted > 0;
}

Result<void> Store::upgrade_ignore_scopes() {
  struct Row {
    std::string scope;
    std::string issue;
    std::int64_t ignored = 0;
    std::int64_t at = 0;
  };
  std::vector<Row> rows;
  {
    auto st = TRY(db_.prepare_cached("SELECT scope, issue, ignored, at FROM issue_ignore ORDER BY at, scope, issue"));
    while (TRY(st->step())) rows.push_back({st->text(0), st->text(1), st->int64(2), st->int64(3)});
  }
  // No transaction: each row's rewrite stands alone, and a repeat after a
  // failure finishes the rows still in the old form.
  for (const auto& row : rows) {
    const std::string p = portable_scope(row.scope);
    if (p == row.scope) continue;
    std::int64_t ignored = row.ignored;
    std::int64_t at = row.at;
    {
      auto st = TRY(db_.prepare_cached("SELECT ignored, at FROM issue_ignore WHERE scope = ?1 AND issue = ?2"));
      TRY(st->bind_all(p, row.issue));
      if (TRY(st->step()) && st->int64(1) > row.at) {
        ignored = st->int64(0);
        at = st->int64(1);
      }
    }
    // Takes the place of a row already under the portable scope.
    TRY(db_.execute("UPDATE OR REPLACE issue_ignore SET scope = ?1, ignored = ?2, at = ?3 WHERE scope = ?4 AND issue = ?5",
                    p, ignored, at, row.scope, row.issue));
  }
  return {};
}

Result<bool> ignore_issue(Store& store, const IssueScopes& issue, std::optional<std::string_view> scope) {
  const bool per_item = std::ranges::find(kPerItemKinds, issue.kind) != kPerItemKinds.end();
  if (scope || !per_item) return store.set_issue_ignore(scope ? *scope : issue.scope, issue.kind, true);
  bool changed = false;
  for (const auto& item : issue.item_scopes) {
    if (TRY(store.set_issue_ignore(item, issue.kind, true))) changed = true;
  }
  return changed;
}

Result<bool> unignore_issue(Store& store, std::string_view kind, std::string_view scope) {
  return store.set_issue_ignore(scope, kind, false);
}

}  // namespace tolvar::core::store

#include "tagkey/edit_distance.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/text.h"

namespace tolvar::tagkey {

namespace {

void decode_into(std::string_view s, std::vector<char32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) out.push_back(base::next_char(s, i));
}

std::optional<std::size_t> osa_within(std::span<const char32_t> a, std::span<const char32_t> b,
                                      std::size_t max) {
  const std::size_t m = a.size();
  const std::size_t n = b.size();
  if ((m > n ? m - n : n - m) > max) return std::nullopt;

  // Three rows are enough: a swap looks back two rows.
  std::vector<std::size_t> before(n + 1), prev(n + 1), cur(n + 1);
  for (std::size_t j = 0; j <= n; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= m; ++i) {
    cur[0] = i;
    std::size_t row_min = cur[0];
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
      cur[j] = d;
      row_min = std::min(row_min, d);
    }
    if (row_min > max) return std::nullopt;
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  if (prev[n] > max) return std::nullopt;
  return prev[n];
}

}  // namespace

std::optional<std::size_t> within_edit_distance(std::string_view a, std::string_view b, std::size_t max) {
  std::vector<char32_t> ca, cb;
  decode_into(a, ca);
  decode_into(b, cb);
  return osa_within(ca, cb, max);
}

std::size_t detail::allowed_edits(std::size_t query_chars, const FuzzyConfig& config) {
  if (query_chars < config.two_edit_chars) return config.max_edits != 0 ? 1 : 0;
  return std::min<std::size_t>(config.max_edits, 2);
}

char32_t detail::first_char(std::string_view s) {
  std::size_t i = 0;
  return base::next_char(s, i);
}

std::pair<bool, std::uint8_t> fuzzy_key_match(std::string_view query, std::string_view candidate,
                                              const FuzzyConfig& config) {
  constexpr std::pair<bool, std::uint8_t> kNoMatch{false, 0};
  const std::size_t q = base::char_count(query);
  if (q < config.min_chars) return kNoMatch;
  const std::size_t allowed = detail::allowed_edits(q, config);
  if (allowed == 0) return kNoMatch;
  if (query == candidate) return kNoMatch;
  if (config.same_first_char) {
    if (query.empty() || candidate.empty()) return kNoMatch;
    if (detail::first_char(query) != detail::first_char(candidate)) return kNoMatch;
  }

  std::vector<char32_t> qc, cc;
  decode_into(query, qc);
  decode_into(candidate, cc);
  const std::span<const char32_t> whole(cc);

  std::optional<std::size_t> best = osa_within(qc, whole, allowed);
  // Also against the candidate's beginning, so a typo made while the rest of
  // a long key is still untyped is caught.
  for (const std::size_t len : {q - 1, q, q + 1}) {
    // q - 1 wraps to the largest value when q is 0, which the bound rejects.
    if (len == 0 || len >= cc.size()) continue;
    if (auto d = osa_within(qc, whole.first(len), allowed)) best = best ? std::min(*best, *d) : *d;
  }
  if (!best) return kNoMatch;
  return {true, static_cast<std::uint8_t>(std::min<std::size_t>(*best, 255))};
}

}  // namespace tolvar::tagkey

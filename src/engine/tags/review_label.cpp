#include "engine/tags/review_label.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"
#include "engine/tags/form_text.h"

namespace tolvar::engine::tags {

using meta::todo::IssueKind;

ReviewLabel review_label(const IssueSummary& issue) {
  const std::uint64_t n = issue.count;
  auto tracks = [](std::uint64_t c) { return c == 1 ? std::string("1 track") : fmt::format("{} tracks", c); };
  auto pick = [n](const char* many, const char* one) { return n == 1 ? one : many; };
  const std::string review = "Review in Tags ›";
  const std::string choose = "Choose in Tags ›";
  switch (issue.kind) {
    case IssueKind::missing_tracks:
      return {fmt::format("{} missing from your copy", tracks(std::max<std::uint64_t>(issue.second, 1))), review};
    case IssueKind::extra_tracks:
      return {fmt::format("{} {} on the release", tracks(n), pick("aren't", "isn't")), review};
    case IssueKind::genre:
      if (n == 0) return {"The album needs a genre", review};
      return {fmt::format("{} need{} a genre", tracks(n), pick("", "s")), review};
    case IssueKind::art_low: return {"Cover art is low quality", "Pick in Tags ›"};
    case IssueKind::tags_missing: return {fmt::format("{} {} missing tags", tracks(n), pick("are", "is")), review};
    case IssueKind::numbering: return {fmt::format("{} {} mis-numbered", tracks(n), pick("are", "is")), review};
    case IssueKind::unidentified: return {"Album can't be found", review};
    case IssueKind::duplicates: return {fmt::format("{} {} here twice", tracks(n), pick("are", "is")), review};
    case IssueKind::needs_approval:
      return {fmt::format("{} {} tags waiting", tracks(n), pick("have", "has")), review};
    case IssueKind::audio_mismatch:
      return {fmt::format("{} sound{} like another song", tracks(n), pick("", "s")), review};
    case IssueKind::sound_outlier:
      return {fmt::format("{} may not be the song{} {} say{}", tracks(n), pick("s", ""), pick("they", "it"),
                          pick("", "s")),
              review};
    case IssueKind::orphans: return {fmt::format("{} not in Tolvar", tracks(issue.second)), review};
    case IssueKind::album_mismatch:
      return {fmt::format("{} {} on another album in MusicBrainz", tracks(n), pick("are", "is")), choose};
    case IssueKind::album_split:
      return {fmt::format("{} {} on another release of this album", tracks(n), pick("are", "is")), choose};
    case IssueKind::use_release: return {"Another release fits this album", choose};
    case IssueKind::add_cover: return {"Cover art can be added", review};
    case IssueKind::slot_song: return {fmt::format("{} can join the album's folder", tracks(n)), review};
  }
  return {};
}

bool is_whole_number(std::string_view text) { return parse_whole_number(base::trim_white_space(text)).has_value(); }

bool newly_offered(const std::string& name, const std::set<std::string>& taken, const std::set<std::string>& offered) {
  return offered.count(name) > 0 && taken.count(name) == 0;
}

std::map<std::string, std::size_t> occurrences(const std::vector<std::string>& texts) {
  std::map<std::string, std::size_t> counts;
  for (const auto& t : texts) ++counts[t];
  return counts;
}

}  // namespace tolvar::engine::tags

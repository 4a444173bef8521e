#include "meta/tags/shared_tag_block.h"

#include <taglib/id3v2tag.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "base/text.h"
#include "meta/tags/tag_file.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {
namespace {

std::string letters_and_digits(std::string_view text) {
  const std::string lower = base::to_lower_full(text);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = base::next_char(lower, i);
    if (base::is_alphanumeric(c)) base::append_char(out, c);
  }
  return out;
}

bool is_shared_description(const TagLib::String& description) {
  std::string d = utf8(description);
  for (char& c : d) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return d == "TOLVAR_TAGS";
}

}  // namespace

std::vector<std::string> shared_tag_entries(const std::vector<TextTagRow>& tags) {
  struct Group {
    std::string source;
    std::string kind;
    std::string lower_name;
    std::string name;
    double share;
  };
  const std::vector<double> shares = source_shares(tags);
  std::vector<Group> groups;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string_view name = base::trim_white_space(tags[i].name);
    if (name.empty()) continue;
    Group g{letters_and_digits(tags[i].source), base::to_lower_full(tags[i].kind), base::to_lower_full(name),
            std::string(name), shares[i]};
    auto [it, fresh] = index.try_emplace({g.source, g.kind, g.lower_name}, groups.size());
    if (fresh) {
      groups.push_back(std::move(g));
    } else if (g.share > groups[it->second].share) {
      groups[it->second].share = g.share;
      groups[it->second].name = std::move(g.name);
    }
  }
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.source != b.source) return a.source < b.source;
    if (a.share != b.share) return a.share > b.share;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.lower_name < b.lower_name;
  });
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(fmt::format("{}:{}:{}", g.source, g.kind, g.name));
  return out;
}

base::Result<std::vector<std::string>> read_shared_tags(const std::filesystem::path& path) {
  auto open = TRY(open_tag_file(path));
  std::vector<std::string> out;
  switch (open.format) {
    case AudioFormat::Flac:
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis:
      if (auto* xiph = xiph_of(open, false)) {
        // The tag library keys comments in upper case.
        const auto& map = xiph->fieldListMap();
        if (auto it = map.find("TOLVAR_TAGS"); it != map.end()) {
          for (const auto& v : it->second) out.push_back(utf8(v));
        }
      }
      break;
    case AudioFormat::Mpeg:
      if (auto* tag = id3v2_tag_of(open, false)) {
        for (auto* f : tag->frameList("TXXX")) {
          auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
          if (txxx == nullptr || !is_shared_description(txxx->description())) continue;
          const TagLib::StringList fields = txxx->fieldList();
          for (unsigned i = 1; i < fields.size(); ++i) out.push_back(utf8(fields[i]));
          break;
        }
      }
      break;
    case AudioFormat::Mp4:
      if (auto* mp4 = mp4_tag_of(open)) {
        const auto& map = mp4->itemMap();
        if (auto it = map.find("----:com.tolvar:tags"); it != map.end()) {
          for (const auto& v : it->second.toStringList()) out.push_back(utf8(v));
        }
      }
      break;
    default: break;
  }
  return out;
}

}  // namespace tolvar::meta::tags

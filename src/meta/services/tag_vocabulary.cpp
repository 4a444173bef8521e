#include "meta/services/tag_vocabulary.h"

#include <variant>

namespace tolvar::meta::services {

TagVocabulary::TagVocabulary(const std::vector<std::string>& seed, std::string kind)
    : kind_(std::move(kind)), names_(true) {
  for (const auto& name : seed) names_.add(name, 1, 1);
}

std::vector<TagLookupResult> TagVocabulary::lookup(std::string_view query, std::size_t limit) const {
  std::lock_guard lock(lock_);
  std::vector<TagLookupResult> out;
  for (auto& c : names_.search(query, limit, tagkey::kStandardFuzzyConfig)) {
    const bool close = c.match.kind == tagkey::KeyMatch::Kind::Fuzzy;
    out.push_back({std::move(c.name), c.total, close ? kCloseSpelling : std::uint8_t{0}});
  }
  return out;
}

TagAnswer TagVocabulary::answer(std::string_view typed) const {
  std::lock_guard lock(lock_);
  const auto resolved = names_.resolve(typed, tagkey::kStandardFuzzyConfig);
  TagAnswer out;
  if (const auto* known = std::get_if<tagkey::KeyResolution::Known>(&resolved.value)) {
    out.kind = TagAnswer::Kind::Enter;
    out.spelling = known->name;
  } else if (const auto* suggest = std::get_if<tagkey::KeyResolution::Suggest>(&resolved.value)) {
    out.kind = TagAnswer::Kind::Confirm;
    out.spelling = suggest->text;
    for (const auto& c : suggest->candidates) out.close.push_back({c.name, c.total, kCloseSpelling});
  } else if (const auto* unknown = std::get_if<tagkey::KeyResolution::Unknown>(&resolved.value)) {
    out.kind = TagAnswer::Kind::Enter;
    out.spelling = unknown->text;
  }
  return out;
}

std::shared_ptr<TagVocabulary> new_tag_lookup(const std::vector<std::string>& seed, std::string kind) {
  return std::make_shared<TagVocabulary>(seed, std::move(kind));
}

TagAnswer tolvar_tags_locked(const TagVocabulary& vocabulary, std::string_view typed) {
  return vocabulary.answer(typed);
}

}  // namespace tolvar::meta::services

#include "meta/tags/derived_fields.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "base/text.h"
#include "tagkey/genre_key.h"

namespace tolvar::meta::tags {
namespace {

constexpr std::array<std::string_view, 41> kMoods{
    "aggressive", "angry",      "anxious",     "atmospheric", "bittersweet",   "brooding",  "calm",
    "cheerful",   "chill",      "chillout",    "dark",        "depressing",    "dreamy",    "eerie",
    "energetic",  "epic",       "ethereal",    "euphoric",    "gloomy",        "happy",     "haunting",
    "hopeful",    "intense",    "introspective", "lonely",    "melancholic",   "melancholy", "mellow",
    "moody",      "nostalgic",  "peaceful",    "playful",     "relaxing",      "romantic",  "sad",
    "sensual",    "sentimental", "somber",     "sombre",      "triumphant",    "uplifting",
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 69> kCountries{{
    {"AR", "Argentina"},   {"AT", "Austria"},      {"AU", "Australia"},      {"BE", "Belgium"},
    {"BG", "Bulgaria"},    {"BR", "Brazil"},       {"BY", "Belarus"},        {"CA", "Canada"},
    {"CH", "Switzerland"}, {"CL", "Chile"},        {"CN", "China"},          {"CO", "Colombia"},
    {"CU", "Cuba"},        {"CZ", "Czechia"},      {"DE", "Germany"},        {"DK", "Denmark"},
    {"EE", "Estonia"},     {"EG", "Egypt"},        {"ES", "Spain"},          {"FI", "Finland"},
    {"FR", "France"},      {"GB", "United Kingdom"}, {"XE", "Europe"},       {"GR", "Greece"},
    {"HK", "Hong Kong"},   {"HR", "Croatia"},      {"HU", "Hungary"},        {"ID", "Indonesia"},
    {"IE", "Ireland"},     {"IL", "Israel"},       {"IN", "India"},          {"IS", "Iceland"},
    {"IT", "Italy"},       {"JM", "Jamaica"},      {"JP", "Japan"},          {"KR", "South Korea"},
    {"KZ", "Kazakhstan"},  {"LT", "Lithuania"},    {"LV", "Latvia"},         {"MA", "Morocco"},
    {"MX", "Mexico"},      {"MY", "Malaysia"},     {"NG", "Nigeria"},        {"NL", "Netherlands"},
    {"NO", "Norway"},      {"NZ", "New Zealand"},  {"PE", "Peru"},           {"PH", "Philippines"},
    {"PL", "Poland"},      {"PR", "Puerto Rico"},  {"PT", "Portugal"},       {"RO", "Romania"},
    {"RS", "Serbia"},      {"RU", "Russia"},       {"SA", "Saudi Arabia"},   {"SE", "Sweden"},
    {"SG", "Singapore"},   {"SI", "Slovenia"},     {"SK", "Slovakia"},       {"TH", "Thailand"},
    {"TR", "Turkey"},      {"TW", "Taiwan"},       {"UA", "Ukraine"},        {"US", "United States"},
    {"UY", "Uruguay"},     {"VE", "Venezuela"},    {"VN", "Vietnam"},        {"ZA", "South Africa"},
    {"XW", "Worldwide"},
}};

using base::ascii_iequal;
using base::ascii_lower;

struct Group {
  std::string display;
  double score = 0;
  double best = -std::numeric_limits<double>::infinity();
};

std::vector<std::string> ranked(std::vector<Group> groups, std::size_t limit) {
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.display < b.display;
  });
  std::vector<std::string> out;
  for (auto& g : groups) {
    if (out.size() >= limit) break;
    out.push_back(std::move(g.display));
  }
  return out;
}

}  // namespace

std::vector<double> source_shares(const std::vector<TextTagRow>& tags) {
  std::map<std::string_view, float> largest;
  for (const auto& r : tags) {
    if (std::isnan(r.weight)) continue;
    auto [it, fresh] = largest.try_emplace(r.source, r.weight);
    if (!fresh) it->second = std::max(it->second, r.weight);
  }
  std::vector<double> shares;
  shares.reserve(tags.size());
  for (const auto& r : tags) {
    auto it = largest.find(r.source);
    const bool scaled = it != largest.end() && it->second > 0 && !std::isnan(r.weight);
    shares.push_back(scaled ? static_cast<double>(r.weight) / static_cast<double>(it->second) : 0.0);
  }
  return shares;
}

std::vector<std::string> top_genres(const std::vector<TextTagRow>& tags, std::size_t limit) {
  const std::vector<double> shares = source_shares(tags);
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TextTagRow& row = tags[i];
    const std::string_view name = base::trim_white_space(row.name);
    if (name.empty()) continue;
    const double share = shares[i];
    auto [it, fresh] = index.try_emplace(tagkey::genre_key(name), groups.size());
    if (fresh) groups.push_back(Group{std::string(name), 0, -std::numeric_limits<double>::infinity()});
    Group& g = groups[it->second];
    g.score += share;
    if (share > g.best) {
      g.best = share;
      g.display = std::string(name);
    }
  }
  return ranked(std::move(groups), limit);
}

std::vector<std::string> top_values(const std::vector<TextTagRow>& tags,
                                    const std::function<bool(const TextTagRow&)>& filter, std::size_t limit) {
  const std::vector<double> shares = source_shares(tags);
  std::vector<Group> groups;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TextTagRow& row = tags[i];
    if (!filter(row)) continue;
    const std::string_view name = base::trim_white_space(row.name);
    if (name.empty()) continue;
    auto [it, fresh] = index.try_emplace(ascii_lower(name), groups.size());
    if (fresh) groups.push_back(Group{std::string(name), 0, 0});
    groups[it->second].score += shares[i];
  }
  return ranked(std::move(groups), limit);
}

bool is_genre_like_kind(std::string_view kind) {
  const std::string_view k = base::trim_white_space(kind);
  return ascii_iequal(k, "genre") || ascii_iequal(k, "style") || ascii_iequal(k, "tag") || ascii_iequal(k, "mood");
}

std::string country_name(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  std::string code(trimmed);
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (code.size() == 2) {
    for (const auto& [k, name] : kCountries) {
      if (k == code) return std::string(name);
    }
  }
  return std::string(trimmed);
}

DerivedFields derived_fields(const std::vector<FieldRow>& kept, const std::vector<TextTagRow>& tags) {
  auto first = [&](std::string_view key) -> const std::string* {
    for (const auto& f : kept) {
      if (f.field == key) return &f.value;
    }
    return nullptr;
  };
  DerivedFields out;

  const std::string* date = first("originaldate");
  if (date == nullptr) date = first("originalyear");
  if (date == nullptr) date = first("date");
  if (date != nullptr && date->size() >= 4 &&
      std::all_of(date->begin(), date->begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
    out.decade = date->substr(0, 3) + "0s";
  }

  if (const std::string* country = first("artist_country"); country && !base::trim_white_space(*country).empty()) {
    out.country = country_name(*country);
  }

  out.styles = top_values(tags, [](const TextTagRow& r) { return r.source == "Discogs" && r.kind == "style"; }, 8);
  out.moods = top_values(
      tags,
      [](const TextTagRow& r) {
        if (r.kind != "tag") return false;
        const std::string word = base::to_lower_full(base::trim_white_space(r.name));
        return std::find(kMoods.begin(), kMoods.end(), word) != kMoods.end();
      },
      6);
  return out;
}

}  // namespace tolvar::meta::tags

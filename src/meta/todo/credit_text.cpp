#include "meta/todo/credit_text.h"

#include <nlohmann/json.hpp>

namespace tolvar::meta::todo {
namespace {

using nlohmann::json;

std::string text_at(const json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string credit_sort_text(const json& credits) {
  std::string out;
  if (!credits.is_array()) return out;
  for (const auto& credit : credits) {
    if (!credit.is_object()) continue;
    if (auto artist = credit.find("artist"); artist != credit.end()) out += text_at(*artist, "sort-name");
    out += text_at(credit, "joinphrase");
  }
  return out;
}

std::vector<std::string> performer_roles(const std::vector<std::string>& attributes) {
  std::vector<std::string> out;
  out.reserve(attributes.size());
  for (const auto& a : attributes) out.push_back("performer:" + a);
  return out;
}

}  // namespace tolvar::meta::todo

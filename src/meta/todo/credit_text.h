#pragma once
// Credit texts read from MusicBrainz artist credits, shared by the checks and
// the detail fields so a sort name reads the same everywhere.

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::meta::todo {

// Each credit's artist sort name followed by its join phrase, run together;
// missing or non-text members count as empty. Not a list: empty.
std::string credit_sort_text(const nlohmann::json& credits);

// "performer:{}" for each attribute, in order.
std::vector<std::string> performer_roles(const std::vector<std::string>& attributes);

}  // namespace tolvar::meta::todo

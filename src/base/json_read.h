#pragma once
// One reader for JSON that comes from outside the program (service answers,
// page bodies, files other programs may have written). It caps the size and
// the nesting depth before nlohmann sees the text: nlohmann copies values
// recursively, so a deeply nested answer would otherwise exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tolvar::base {

inline constexpr std::size_t kJsonMaxBytes = 16u << 20;
inline constexpr int kJsonMaxDepth = 256;

enum class JsonReadError { TooLarge, TooDeep, Malformed };

struct JsonLimits {
  std::size_t max_bytes = kJsonMaxBytes;
  int max_depth = kJsonMaxDepth;
};

// The deepest nesting of arrays and objects in `text`, counted outside
// strings; stops counting (and answers limit + 1) once `limit` is passed.
int json_nesting_depth(std::string_view text, int limit);

// Parses `text` within the limits. Errors carry a JsonReadError kind and say
// what was wrong ("the answer is nested deeper than 256 levels", …); nothing
// throws.
Result<nlohmann::json> read_json(std::string_view text, JsonLimits limits = {});
Result<nlohmann::ordered_json> read_ordered_json(std::string_view text, JsonLimits limits = {});

// Reading the fields of an outside answer: a member that is missing, or a
// value of another type, reads as absent (the empty array for arrays).
const nlohmann::json* json_member(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> json_int(const nlohmann::json& value);
std::optional<std::int64_t> json_int_member(const nlohmann::json& object, const char* key);
const nlohmann::json& json_array_member(const nlohmann::json& object, const char* key);

}  // namespace tolvar::base

#include "base/json_read.h"

#include <fmt/format.h>

namespace tolvar::base {

int json_nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return limit + 1;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

namespace {

template <class Json>
Result<Json> read_within(std::string_view text, JsonLimits limits) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected(Error(JsonReadError::TooLarge,
                                 fmt::format("the JSON text is larger than {} bytes", limits.max_bytes)));
  }
  if (json_nesting_depth(text, limits.max_depth) > limits.max_depth) {
    return std::unexpected(Error(JsonReadError::TooDeep,
                                 fmt::format("the JSON text is nested deeper than {} levels", limits.max_depth)));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(Error(JsonReadError::Malformed, fmt::format("the JSON text can't be read: {}", e.what())));
  }
}

}  // namespace

const nlohmann::json* json_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> json_int(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_int_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = json_member(object, key);
  return v == nullptr ? std::nullopt : json_int(*v);
}

const nlohmann::json& json_array_member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json* const empty = new nlohmann::json(nlohmann::json::array());
  const nlohmann::json* v = json_member(object, key);
  return v != nullptr && v->is_array() ? *v : *empty;
}

Result<nlohmann::json> read_json(std::string_view text, JsonLimits limits) {
  return read_within<nlohmann::json>(text, limits);
}

Result<nlohmann::ordered_json> read_ordered_json(std::string_view text, JsonLimits limits) {
  return read_within<nlohmann::ordered_json>(text, limits);
}

}  // namespace tolvar::base

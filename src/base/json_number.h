#pragma once
// Numbers in the JSON we write: the shortest text that reads back to the same
// value (a 32-bit float is not widened first, so 0.1f is written 0.1, not
// 0.10000000149011612), and null where the value is not finite.

#include <string>

#include <nlohmann/json.hpp>

namespace tolvar::base {

// Appends the number's text, or "null".
void append_json_f32(std::string& out, float v);
void append_json_f64(std::string& out, double v);

std::string json_f32_text(float v);
std::string json_f64_text(double v);

// The same numbers as JSON values: nlohmann writes the double that the
// float's shortest text reads as, which prints as that same text.
nlohmann::json json_f32(float v);
nlohmann::json json_f64(double v);
nlohmann::ordered_json ordered_json_f32(float v);
nlohmann::ordered_json ordered_json_f64(double v);

}  // namespace tolvar::base

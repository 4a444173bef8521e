#pragma once
// Builds ID3v2 tags byte by byte, so tests can make the damaged tags that no
// tagger writes on purpose.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvar::meta::testing {

inline std::string be32(std::uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  return s;
}

inline std::string synchsafe(std::uint32_t v) {
  std::string s;
  for (int shift = 21; shift >= 0; shift -= 7) s.push_back(static_cast<char>((v >> shift) & 0x7F));
  return s;
}

// A frame with its size written as `plain` big-endian or synchsafe.
inline std::string frame(std::string_view id, std::string_view data, bool synchsafe_size, char format_flags = 0) {
  std::string f(id);
  f += synchsafe_size ? synchsafe(static_cast<std::uint32_t>(data.size())) : be32(static_cast<std::uint32_t>(data.size()));
  f.push_back('\0');
  f.push_back(format_flags);
  f += data;
  return f;
}

// A text frame in ISO-8859-1 (encoding 0) unless told otherwise.
inline std::string text_frame(std::string_view id, std::string_view text, int major, char encoding = 0) {
  std::string data(1, encoding);
  data += text;
  return frame(id, data, major == 4);
}

inline std::string txxx(std::string_view description, std::string_view value, int major) {
  std::string data(1, '\3');
  data += description;
  data.push_back('\0');
  data += value;
  return frame("TXXX", data, major == 4);
}

inline std::string tag(int major, std::string_view body, unsigned char flags = 0, std::size_t padding = 0) {
  std::string t = "ID3";
  t.push_back(static_cast<char>(major));
  t.push_back('\0');
  t.push_back(static_cast<char>(flags));
  t += synchsafe(static_cast<std::uint32_t>(body.size() + padding));
  t += body;
  t.append(padding, '\0');
  return t;
}

}  // namespace tolvar::meta::testing

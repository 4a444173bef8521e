#pragma once
// The Inbox view written straight as JSON text: the view runs to thousands
// of songs, each written up to three times (the page's rows, its album's
// songs and its disc's songs), which a JSON value tree builds too slowly.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/inbox/page.h"

namespace tolvar::ui {

// Appends JSON text in key order; text that isn't UTF-8 is written with
// U+FFFD for its bad bytes.
class JsonText {
 public:
  JsonText& open() { return punct('{'); }
  JsonText& close() {
    out_ += '}';
    return *this;
  }
  JsonText& open_array(std::string_view key);
  JsonText& close_array() {
    out_ += ']';
    return *this;
  }
  JsonText& key(std::string_view k);
  JsonText& field(std::string_view k, std::string_view v);
  JsonText& field(std::string_view k, const char* v) { return field(k, std::string_view(v)); }
  JsonText& field(std::string_view k, std::int64_t v);
  JsonText& field(std::string_view k, std::uint64_t v);
  JsonText& field(std::string_view k, std::int32_t v) { return field(k, static_cast<std::int64_t>(v)); }
  JsonText& field(std::string_view k, bool v);
  // A value already written as JSON text.
  JsonText& raw(std::string_view k, std::string_view json);
  void string(std::string_view v);
  std::string take() { return std::move(out_); }
  std::string& text() { return out_; }

 private:
  JsonText& punct(char c);
  std::string out_;
};

// The engine's page as the first keys of the view, without the closing brace.
void write_page(JsonText& out, const engine::inbox::InboxPage& page);

}  // namespace tolvar::ui

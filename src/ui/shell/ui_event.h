#pragma once
// A front-end event: what the back end tells the page, carried by the event
// outbox. The payload travels as compact JSON text, so that nothing between
// the area that made it and the page has to understand it.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvar::ui {

struct UiEvent {
  enum class Form {
    // An event for the page, under its name.
    Named,
    // Empties the cover server's picture cache; never reaches the page.
    CoverCacheReset,
  };

  Form form = Form::Named;
  std::string name;
  std::string payload;  // compact JSON text; empty for a cover-cache reset

  static UiEvent named(std::string name, const nlohmann::json& payload);
  static UiEvent named(std::string name, const nlohmann::ordered_json& payload);
  static UiEvent cover_cache_reset();

  friend bool operator==(const UiEvent&, const UiEvent&) = default;
};

}  // namespace tolvar::ui

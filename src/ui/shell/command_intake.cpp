#include "ui/shell/command_intake.h"

#include <fmt/format.h>

#include "base/json_read.h"

namespace tolvar::ui {

namespace {

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DirectReply refusal(unsigned status, const std::string& text) {
  return DirectReply{status, "application/json", json_text(text), command_reply_headers()};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path without its leading slash, %XX sequences decoded; a broken
// sequence is kept as it stands.
std::string command_name(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string name;
  name.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = hex_digit(path[i + 1]);
      int low = hex_digit(path[i + 2]);
      if (high >= 0 && low >= 0) {
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    name.push_back(path[i]);
  }
  return name;
}

// "application/json; charset=utf-8" → "application/json", lower-cased.
std::string media_type(std::string_view content_type) {
  auto end = content_type.find(';');
  std::string_view type = content_type.substr(0, end);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  std::string lower(type);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string invalid_args(const std::string& name, std::string_view why) {
  return fmt::format("invalid args for command `{}`: {}", name, why);
}

}  // namespace

bool is_our_page(std::string_view uri) { return uri.starts_with(std::string(kPageOrigin) + "/"); }

const HeaderList& command_reply_headers() {
  static const HeaderList headers = {{"Access-Control-Allow-Origin", kPageOrigin}};
  return headers;
}

Screening screen_command(const CommandHead& head) {
  // Only the pages of our own windows may call.
  if (head.window.empty()) {
    return DirectReply{403, "application/json", json_text("calls from this page are refused"), {}};
  }
  if (head.method == "OPTIONS") {
    return DirectReply{204,
                       "text/plain",
                       "",
                       {{"Access-Control-Allow-Origin", kPageOrigin},
                        {"Access-Control-Allow-Methods", "POST"},
                        {"Access-Control-Allow-Headers", "Content-Type"}}};
  }
  std::string name = command_name(head.path);
  if (!is_our_page(head.page_uri)) {
    // Every grant is for the window's own pages, so a built-in call from
    // anywhere else is refused in the grants' words.
    if (name.starts_with("plugin:")) {
      return refusal(400, fmt::format("{} not allowed on window \"{}\"", name, head.window));
    }
    return refusal(400, "calls from this page are refused");
  }
  return Accepted{std::move(name)};
}

base::Result<CommandArgs> read_command(const CommandHead& head, const std::string& name, const BodyReader& read) {
  const std::string type = media_type(head.content_type);
  const bool json = type.empty() || type == "application/json";
  if (!json && type != "application/octet-stream") {
    return base::fail(invalid_args(name, fmt::format("the content type {} isn't taken", type)));
  }
  const std::size_t limit = json ? kCommandJsonMaxBytes : kCommandRawMaxBytes;
  auto body = read(limit);
  if (!body) return base::fail(invalid_args(name, body.error().text()));
  if (body->size() > limit) return base::fail(invalid_args(name, fmt::format("the body is larger than {} bytes", limit)));
  if (!json) return CommandArgs{RawBody{std::move(*body), head.headers}};
  if (body->empty()) return CommandArgs{nlohmann::json::object()};
  auto parsed = base::read_json(*body, base::JsonLimits{limit, kCommandJsonMaxDepth});
  if (!parsed) {
    return base::fail(invalid_args(
        name, parsed.error().is(base::JsonReadError::Malformed) ? "not JSON" : parsed.error().text()));
  }
  return CommandArgs{std::move(*parsed)};
}

}  // namespace tolvar::ui

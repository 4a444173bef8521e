#include "meta/services/net_access.h"
#include "base/json_read.h"
#include "base/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "meta/services/url_parts.h"

namespace tolvar::meta::services {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kDirectTimeout{8};

std::string_view trim_blanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string server_address(std::string_view address) {
  std::string_view s = trim_blanks(address);
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}


// An allowed server may not send the request on elsewhere, so these agents
// never follow a redirect.
HttpAgent direct_agent() {
  HttpAgent agent;
  agent.timeout = kDirectTimeout;
  agent.follow_redirects = false;
  return agent;
}

NetResult<json> to_net_result(base::Result<std::string> body, const std::string& address) {
  if (!body) {
    if (auto status = http_status(body.error())) return std::unexpected(NetError::with_status(*status));
    return std::unexpected(NetError::other(body.error().chain()));
  }
  auto value = base::read_json(*body);
  if (!value) return std::unexpected(NetError::other(answer_error(address, value.error()).text()));
  return std::move(*value);
}

}  // namespace

std::optional<std::string> split_server_url(std::string_view address) {
  const auto parts = parse_url(trim_blanks(address));
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->has_user_info) return std::nullopt;
  std::string out = parts->scheme + "://" + base::ascii_lower(parts->host);
  if (parts->port) out += ":" + *parts->port;
  return out;
}

DirectNetAccess::DirectNetAccess(std::string_view acoustid_base, std::optional<std::string_view> server_url,
                                 NetSubstitute substitute)
    : acoustid_base_(server_address(acoustid_base)), substitute_(std::move(substitute)) {
  client_.agent.follow_redirects = false;
  if (server_url) {
    std::string s = server_address(*server_url);
    if (!s.empty()) server_url_ = std::move(s);
  }
}

bool DirectNetAccess::is_allowed_server(std::string_view address) const {
  const auto target = split_server_url(address);
  if (!target) return false;
  if (server_url_ && split_server_url(*server_url_) == target) return true;
  return split_server_url(acoustid_base_) == target;
}

std::optional<std::string> DirectNetAccess::request_target_allowed(std::string_view address) const {
  if (is_allowed_server(address)) {
    if (auto blocked = lookups_blocked(address); !blocked) return blocked.error().text();
    return std::nullopt;
  }
  return fmt::format("not asked: {} is neither the Tolvar server nor AcoustID",
                     split_server_url(address).value_or("that address"));
}

NetResult<json> DirectNetAccess::send(const std::string& address, const json* body) const {
  if (auto refusal = request_target_allowed(address)) return std::unexpected(NetError::other(std::move(*refusal)));
  if (substitute_) return substitute_(address, body);
  const HttpAgent agent = direct_agent();
  if (body == nullptr) return to_net_result(agent.get(address, {}), address);
  // A body with text that isn't UTF-8 can't be sent as JSON; nlohmann says
  // so by throwing, which must not leave this module.
  std::string text;
  try {
    text = body->dump();
  } catch (const json::exception& e) {
    return std::unexpected(NetError::other(fmt::format("the request to {} can't be sent: {}", url_for_log(address), e.what())));
  }
  return to_net_result(agent.post(address, {}, text), address);
}

NetResult<json> DirectNetAccess::net_get(const std::string& address) const { return send(address, nullptr); }

NetResult<json> DirectNetAccess::net_post_json(const std::string& address, const json& body) const {
  return send(address, &body);
}

base::Result<std::vector<AcoustIdMatch>> DirectNetAccess::net_acoustid_lookup(std::string_view client_key,
                                                                             std::string_view fingerprint,
                                                                             double duration_s) const {
  const std::string address = fmt::format("{}/v2/lookup", acoustid_base_);
  if (auto refusal = request_target_allowed(address)) return base::fail(std::move(*refusal));
  if (!substitute_) return acoustid_lookup(client_, acoustid_base_, client_key, duration_s, fingerprint);

  HttpClient client = shared_http_agent();
  client.substitute = [substitute = substitute_](const std::string& url) -> base::Result<json> {
    auto answer = substitute(url, nullptr);
    if (answer) return std::move(*answer);
    if (answer.error().kind == NetError::Kind::Status) return std::unexpected(status_failure(answer.error().status, url));
    return base::fail(answer.error().text);
  };
  return acoustid_lookup(client, acoustid_base_, client_key, duration_s, fingerprint);
}

}  // namespace tolvar::meta::services

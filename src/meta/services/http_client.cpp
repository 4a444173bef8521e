#include "meta/services/http_client.h"

#include <cctype>
#include <mutex>

#include <fmt/format.h>

namespace tolvar::meta::services {
namespace {

std::mutex agent_lock;
HttpAgent::Transport& installed() {
  static HttpAgent::Transport t;
  return t;
}
std::shared_ptr<const HttpAgent>& agent() {
  static std::shared_ptr<const HttpAgent> a;
  return a;
}

}  // namespace

base::Result<std::string> HttpAgent::get(const std::string& url) const {
  if (!transport_) return base::fail("no HTTP transport is set up");
  return transport_(url);
}

void install_http_transport(HttpAgent::Transport transport) {
  std::lock_guard lock(agent_lock);
  installed() = std::move(transport);
  agent().reset();
}

std::shared_ptr<const HttpAgent> shared_http_agent() {
  std::lock_guard lock(agent_lock);
  if (!agent()) agent() = std::make_shared<const HttpAgent>(installed());
  return agent();
}

std::string url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() != '[') rest = rest.substr(0, rest.find(':'));
  std::string host(rest);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

void HttpClient::switch_off_for_scans(std::string host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  off_hosts_.insert(std::move(host));
}

bool HttpClient::switched_off(std::string_view host) const {
  for (const auto& off : off_hosts_) {
    if (host == off) return true;
    if (host.size() > off.size() && host.ends_with(off) && host[host.size() - off.size() - 1] == '.') return true;
  }
  return false;
}

base::Result<std::string> HttpClient::get(const std::string& url) const {
  const std::string host = url_host(url);
  if (switched_off(host)) return base::fail(fmt::format("not asked: {} is switched off for scans", host));
  return agent_->get(url);
}

}  // namespace tolvar::meta::services

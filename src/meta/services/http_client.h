#pragma once
// The client every online lookup of the pipeline goes through. The agent (the
// transport and its connections) is shared by the whole process; each client
// keeps its own per-host switches and answers.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace tolvar::meta::services {

class HttpAgent {
 public:
  // One GET: the body, or an error.
  using Transport = std::function<base::Result<std::string>(const std::string& url)>;
  explicit HttpAgent(Transport transport) : transport_(std::move(transport)) {}
  base::Result<std::string> get(const std::string& url) const;

 private:
  Transport transport_;
};

// The services layer installs its transport once at start; before that every
// request fails with "no HTTP transport is set up".
void install_http_transport(HttpAgent::Transport transport);
// The process-wide agent, built on first use.
std::shared_ptr<const HttpAgent> shared_http_agent();

inline constexpr std::string_view kMusicBrainzHost = "musicbrainz.org";

// The host of an http(s) URL, lower-cased; empty when there is none.
std::string url_host(std::string_view url);

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<const HttpAgent> agent) : agent_(std::move(agent)) {}

  // Requests to this host (and its subdomains) are refused from now on.
  void switch_off_for_scans(std::string host);
  bool switched_off(std::string_view host) const;

  // Refused with "not asked: {} is switched off for scans" for a host that
  // is switched off.
  base::Result<std::string> get(const std::string& url) const;

  // Answers kept for this client's life, by the callers' own keys.
  std::unordered_map<std::string, std::string> answers;

 private:
  std::shared_ptr<const HttpAgent> agent_;
  std::set<std::string, std::less<>> off_hosts_;
};

}  // namespace tolvar::meta::services

#include "meta/services/http_client.h"
#include "base/json_read.h"
#include "base/text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/env.h"
#include "meta/services/url_parts.h"

namespace tolvar::meta::services {

static_assert(kUserAgent.find(kContactAddress) != std::string_view::npos,
              "the User-Agent names the contact address");

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kExtraStep = 250ms;
constexpr auto kExtraEase = 25ms;
constexpr std::chrono::nanoseconds kExtraCap = 2s;
constexpr int kRetries = 3;

// ---- the pacing table -------------------------------------------------------

struct Pacing {
  std::mutex lock;
  std::map<std::string, HostPacing, std::less<>> hosts;
  PacingSleep sleep;
};

Pacing& pacing() {
  static Pacing p;
  return p;
}

steady_clock::time_point now() { return base::clock().steady_now(); }

void sleep_until(steady_clock::time_point until) {
  PacingSleep sleep;
  {
    std::lock_guard lock(pacing().lock);
    sleep = pacing().sleep;
  }
  if (sleep) {
    sleep(until);
  } else {
    std::this_thread::sleep_until(until);
  }
}

// Takes the host's next slot and says when it begins.
steady_clock::time_point take_slot(std::string_view host, std::chrono::nanoseconds spacing) {
  const auto at = now();
  std::lock_guard lock(pacing().lock);
  auto& hosts = pacing().hosts;
  auto it = hosts.find(host);
  if (it == hosts.end()) it = hosts.emplace(std::string(host), HostPacing{at, 0ns}).first;
  const auto t = std::max(at, it->second.next);
  it->second.next = t + spacing + it->second.extra;
  return t;
}

// ---- libcurl ----------------------------------------------------------------

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > kBodyLimit) {
    body->too_large = true;
    return 0;  // makes libcurl stop with a write error
  }
  body->text.append(data, n);
  return n;
}

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

base::Result<std::string> perform(const HttpAgent& agent, const std::string& address, const Headers& headers,
                                  const std::string_view* post_body) {
  global_init();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return base::fail("could not set up an HTTP request");
  CURL* h = easy.get();

  std::unique_ptr<curl_slist, ListFree> list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
      (void)list.release();
      list.reset(grown);
    }
  };
  for (const auto& [name, value] : headers) add_header(name + ": " + value);
  const bool typed = std::any_of(headers.begin(), headers.end(),
                                 [](const auto& h) { return base::ascii_iequal(h.first, "Content-Type"); });
  if (post_body != nullptr && !typed) add_header("Content-Type: application/json");

  Body body;
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, agent.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kBodyLimit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  if (post_body != nullptr) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, std::string(*post_body).c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return base::fail(fmt::format("the answer from {} is larger than 10 MiB", url_for_log(address)));
  }
  if (rc != CURLE_OK) {
    const std::string why = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return base::fail(fmt::format("request to {} failed: {}", url_for_log(address), why));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected(status_failure(static_cast<int>(status), address));
  return std::move(body.text);
}

// An answer's text read within the size and nesting limits of outside JSON.
base::Result<nlohmann::json> parse_answer(const std::string& address, const std::string& body) {
  auto value = base::read_json(body);
  if (!value) return std::unexpected(answer_error(address, value.error()));
  return std::move(*value);
}

}  // namespace

std::optional<int> http_status(const base::Error& error) {
  if (auto s = error.find_kind<HttpStatus>()) return static_cast<int>(*s);
  return std::nullopt;
}

base::Error answer_error(std::string_view address, const base::Error& cause) {
  if (cause.is(base::JsonReadError::Malformed)) {
    return base::Error(fmt::format("the answer from {} is not JSON", url_for_log(address)));
  }
  return base::Error(fmt::format("the answer from {} can't be read: {}", url_for_log(address), cause.text()));
}

base::Error status_failure(int status, std::string_view address) {
  return base::Error(static_cast<HttpStatus>(status), fmt::format("HTTP {} from {}", status, url_for_log(address)));
}

base::Result<std::string> HttpAgent::get(const std::string& address, const Headers& headers) const {
  return perform(*this, address, headers, nullptr);
}

base::Result<std::string> HttpAgent::post(const std::string& address, const Headers& headers,
                                          std::string_view body) const {
  return perform(*this, address, headers, &body);
}

struct AnswerCache::State {
  mutable std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const nlohmann::json>> entries;
};

AnswerCache::AnswerCache() : state_(std::make_unique<State>()) {}
AnswerCache::~AnswerCache() = default;

std::shared_ptr<const nlohmann::json> AnswerCache::find(const std::string& key) const {
  std::lock_guard lock(state_->lock);
  auto it = state_->entries.find(key);
  if (it == state_->entries.end()) return nullptr;
  return it->second;
}

std::shared_ptr<const nlohmann::json> AnswerCache::put(const std::string& key, nlohmann::json value) {
  auto shared = std::make_shared<const nlohmann::json>(std::move(value));
  std::lock_guard lock(state_->lock);
  state_->entries.insert_or_assign(key, shared);
  return shared;
}

HttpClient::HttpClient() : answers_(std::make_unique<AnswerCache>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

void HttpClient::switch_off_for_scans(std::string host) {
  off_hosts_.push_back(base::ascii_lower(host));
}

bool HttpClient::switched_off(std::string_view host) const {
  return std::any_of(off_hosts_.begin(), off_hosts_.end(),
                     [&](const std::string& off) { return eq_ignore_ascii_case(off, host); });
}

HttpClient shared_http_agent() { return HttpClient(); }

HttpClient http_agent(std::chrono::nanoseconds timeout) {
  HttpClient client;
  client.agent.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  return client;
}

HttpClient http_agent_60s() { return http_agent(std::chrono::seconds(60)); }

base::Result<nlohmann::json> http_get(const HttpClient& client, std::string_view host, const std::string& address,
                                      std::chrono::nanoseconds min_spacing, const Headers& headers) {
  if (client.switched_off(host)) return base::fail(fmt::format("not asked: {} is switched off for scans", host));
  if (client.substitute) return client.substitute(address);
  TRY(lookups_blocked(address));
  // With lookups off only local servers are asked; a redirect from one of
  // them must not lead the request out to a public address.
  HttpAgent agent = client.agent;
  if (base::process_env().get("TOLVAR_NO_LOOKUPS") == "1") agent.follow_redirects = false;

  for (int attempt = 0;; ++attempt) {
    const auto slot = take_slot(host, min_spacing);
    if (slot > now()) sleep_until(slot);

    auto body = agent.get(address, headers);
    auto answer = body ? parse_answer(address, *body) : std::unexpected(std::move(body).error());
    if (answer) {
      note_host_answer(host, HostOutcome::good());
      return answer;
    }
    const auto status = http_status(answer.error());
    if (status != 429 && status != 502 && status != 503) return answer;
    if (attempt == kRetries) {
      note_host_answer(host, HostOutcome::throttled_for(0s));
      return answer;
    }
    const std::chrono::seconds pause(2 << attempt);
    note_host_answer(host, HostOutcome::throttled_for(pause));
    sleep_until(now() + pause);
  }
}

void note_host_answer(std::string_view host, HostOutcome outcome) {
  const auto at = now();
  std::lock_guard lock(pacing().lock);
  auto it = pacing().hosts.find(host);
  if (it == pacing().hosts.end()) return;
  HostPacing& p = it->second;
  if (!outcome.throttled) {
    p.extra = std::max(p.extra - std::chrono::nanoseconds(kExtraEase), 0ns);
    return;
  }
  p.extra = std::min(p.extra + std::chrono::nanoseconds(kExtraStep), kExtraCap);
  p.next = std::max(p.next, at + outcome.backoff);
}

std::optional<HostPacing> host_pacing(std::string_view host) {
  std::lock_guard lock(pacing().lock);
  auto it = pacing().hosts.find(host);
  if (it == pacing().hosts.end()) return std::nullopt;
  return it->second;
}

base::Result<void> lookups_blocked(std::string_view address) { return lookups_blocked(address, base::process_env()); }

base::Result<void> lookups_blocked(std::string_view address, const base::Env& env) {
  const auto value = env.get("TOLVAR_NO_LOOKUPS");
  if (!value || *value != "1" || is_local_url(address)) return {};
  return base::fail(fmt::format("Looking things up online is off on this build ({})", "TOLVAR_NO_LOOKUPS"));
}

bool is_local_url(std::string_view address) {
  const auto parts = parse_url(address);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->has_user_info) return false;
  if (!eq_ignore_ascii_case(parts->host, "127.0.0.1") && !eq_ignore_ascii_case(parts->host, "localhost") &&
      !eq_ignore_ascii_case(parts->host, "[::1]")) {
    return false;
  }
  // libcurl lets "host:" with no port through; the authority as written must be
  // the host alone or the host, a colon and digits.
  const auto sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view authority = address.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (!eq_ignore_ascii_case(authority.substr(0, parts->host.size()), parts->host)) return false;
  const std::string_view rest = authority.substr(std::min(parts->host.size(), authority.size()));
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest.front() != ':') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) { return base::ascii_iequal(a, b); }

void pause_for(std::chrono::nanoseconds length) { sleep_until(now() + length); }

void set_pacing_sleep_for_test(PacingSleep sleep) {
  std::lock_guard lock(pacing().lock);
  pacing().sleep = std::move(sleep);
}

void reset_pacing_for_test() {
  std::lock_guard lock(pacing().lock);
  pacing().hosts.clear();
}

}  // namespace tolvar::meta::services

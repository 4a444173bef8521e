#pragma once
// The one road to the online services. Every lookup sends its GET through
// `http_get`, which refuses switched-off hosts and, on builds that forbid
// lookups, every non-local address; keeps one process-wide pacing table so no
// host is asked faster than its callers allow; and retries the answers that
// mean "not now" (429, 502, 503) a fixed number of times with growing pauses.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace tolvar::base {
class Env;
}

namespace tolvar::meta::services {

// Where the services' operators can reach the maker; part of every request's
// User-Agent, the engine's own agent included.
inline constexpr std::string_view kContactAddress = "https://tolvar.app";
inline constexpr std::string_view kUserAgent = "Tolvar/0.1.0 ( https://tolvar.app )";

inline constexpr std::string_view kMusicBrainzHost = "musicbrainz.org";
inline constexpr std::string_view kMusicBrainzBase = "https://musicbrainz.org";
inline constexpr std::string_view kDiscogsHost = "api.discogs.com";
inline constexpr std::string_view kDiscogsBase = "https://api.discogs.com";
inline constexpr std::string_view kLastfmHost = "ws.audioscrobbler.com";
inline constexpr std::string_view kLastfmBase = "https://ws.audioscrobbler.com";
inline constexpr std::string_view kCoverArtHost = "coverartarchive.org";
inline constexpr std::string_view kCoverArtBase = "https://coverartarchive.org";
// The Discogs web site, for the pages a search result points at.
inline constexpr std::string_view kDiscogsSite = "https://www.discogs.com";

// Answers larger than this are refused rather than read into memory.
inline constexpr std::size_t kBodyLimit = std::size_t{10} << 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The kind of a failure that is the server's unsuccessful status; the
// enumerator's value is the status itself.
enum class HttpStatus : int {};

// The status of a status failure anywhere in the error's chain.
std::optional<int> http_status(const base::Error& error);
base::Error status_failure(int status, std::string_view address);
// Why an answer's text was not taken: "the answer from {} is not JSON", or
// "the answer from {} can't be read: …" with the size or nesting limit it
// broke.
base::Error answer_error(std::string_view address, const base::Error& cause);

// One request at a time over libcurl. Certificates are always verified;
// answers are capped at `kBodyLimit`. A status outside 2xx is a status failure.
struct HttpAgent {
  std::string user_agent{kUserAgent};
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  // Redirects are followed to http and https addresses only.
  bool follow_redirects = true;

  base::Result<std::string> get(const std::string& address, const Headers& headers) const;
  base::Result<std::string> post(const std::string& address, const Headers& headers, std::string_view body) const;
};

// Answers a client keeps for its whole life, by the callers' keys. Safe to use
// from several threads. Answers are shared, never copied: a release answer
// read for every song of an album is one value.
class AnswerCache {
 public:
  AnswerCache();
  ~AnswerCache();
  std::shared_ptr<const nlohmann::json> find(const std::string& key) const;
  std::shared_ptr<const nlohmann::json> put(const std::string& key, nlohmann::json value);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Answers every request of a client in place of the network.
using SubstituteFetch = std::function<base::Result<nlohmann::json>(const std::string& address)>;

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  HttpAgent agent;
  // Where MusicBrainz requests go; a mirror or a test server may take the
  // public service's place. Requests are still paced under its public host.
  std::string musicbrainz_base{kMusicBrainzBase};
  // The same for Discogs; paced under its public host too.
  std::string discogs_base{kDiscogsBase};
  // The same for Last.fm and the Cover Art Archive.
  std::string lastfm_base{kLastfmBase};
  std::string caa_base{kCoverArtBase};
  SubstituteFetch substitute;

  // Requests naming this host (ignoring ASCII case) are refused from now on.
  void switch_off_for_scans(std::string host);
  bool switched_off(std::string_view host) const;

  AnswerCache& answers() const { return *answers_; }

 private:
  std::vector<std::string> off_hosts_;
  std::unique_ptr<AnswerCache> answers_;
};

// A new client: the program's User-Agent, a 20 s time-out, nothing switched
// off, an empty answer cache and no substitute.
HttpClient shared_http_agent();
// The same with another overall time-out per request (15 s for the album
// finder and the tag editor's covers, 60 s for cover art and To Do fixes).
HttpClient http_agent(std::chrono::nanoseconds timeout);
HttpClient http_agent_60s();

// GET `address` as JSON. `host` is the pacing key and the name checked against
// the switched-off hosts; callers pass the service's host, not one parsed from
// the address. Blocks while waiting for the host's turn and between retries.
base::Result<nlohmann::json> http_get(const HttpClient& client, std::string_view host, const std::string& address,
                                      std::chrono::nanoseconds min_spacing, const Headers& headers);

struct HostPacing {
  std::chrono::steady_clock::time_point next;
  std::chrono::nanoseconds extra{0};
};

struct HostOutcome {
  bool throttled = false;
  std::chrono::seconds backoff{0};
  static HostOutcome good() { return {}; }
  static HostOutcome throttled_for(std::chrono::seconds s) { return {true, s}; }
};

// Eases a host's extra delay after a good answer, or grows it (and holds every
// caller back for the back-off) after a throttling one. Unknown hosts: nothing.
void note_host_answer(std::string_view host, HostOutcome outcome);
// The host's pacing entry, when it has been asked.
std::optional<HostPacing> host_pacing(std::string_view host);

// Refuses every non-local address while TOLVAR_NO_LOOKUPS is exactly "1".
base::Result<void> lookups_blocked(std::string_view address);
base::Result<void> lookups_blocked(std::string_view address, const base::Env& env);

// An http(s) address on 127.0.0.1, localhost or [::1], with at most a port.
bool is_local_url(std::string_view address);

bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// Waits on the calling thread through the same sleep the pacing uses, so
// tests can replace it.
void pause_for(std::chrono::nanoseconds length);

// Tests only. The pacing reads the program's clock (base::clock()); these
// replace the sleep it does with the caller's function, which gets the moment
// to sleep until (an empty function restores real sleeping), and forget every
// host's pacing.
using PacingSleep = std::function<void(std::chrono::steady_clock::time_point until)>;
void set_pacing_sleep_for_test(PacingSleep sleep);
void reset_pacing_for_test();

}  // namespace tolvar::meta::services

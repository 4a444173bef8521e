#pragma once
// The cover pictures of the page (tolvar-cover:). Views carry a short cover
// reference; the page asks this server for the picture at the size it shows
// it. Screens provide resolvers that turn a cover key into the files it
// stands for; four workers read, decode, shrink and encode the picture and
// keep the JPEG in a memory cache, so scrolling back over a shelf costs
// nothing. "/avatar" serves the account's picture as PNG.
//
// Nothing here knows GTK: the web shell hands each request's path and query
// over with a responder that answers on the main thread.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "meta/covers/image_codec.h"

namespace tolvar::ui {

struct CoverResponse {
  std::uint16_t status = 404;
  // Empty for none.
  std::string content_type;
  std::string cache_control;
  std::string body;
  friend bool operator==(const CoverResponse&, const CoverResponse&) = default;
};

// Takes the one answer of a request; may be called from any thread.
using CoverResponder = std::function<void(CoverResponse)>;

// What a screen recorded for a cover key: an optional file and candidates.
struct CoverRef {
  std::optional<std::string> file;
  std::vector<std::string> candidates;
};

using CoverResolver = std::function<std::optional<CoverRef>(std::uint64_t cover_key)>;

// The screens' resolvers, asked in registration order.
struct CoverResolvers {
  std::mutex lock;
  std::vector<CoverResolver> list;
};

void register_cover_resolver(CoverResolvers& registry, CoverResolver resolver);

struct CoverUrl {
  std::uint64_t key = 0;
  std::uint64_t generation = 0;
  std::uint32_t size = 300;
  // 1 for the blurred background variant.
  std::uint8_t variant = 0;
  friend bool operator==(const CoverUrl&, const CoverUrl&) = default;
};

// Reads "<hex key>-<generation>" and the "s=" and "v=" parameters; none for
// an address that names no cover.
std::optional<CoverUrl> parse_cover_url(std::string_view path, std::string_view query);

// Where pictures come from; the defaults are the program's own.
struct CoverSources {
  // The picture bytes of a cover reference.
  std::function<std::optional<std::string>(const CoverRef&)> lookup;
  // The account picture as RGBA pixels.
  std::function<std::optional<meta::covers::Pixels>()> avatar;
};
CoverSources default_cover_sources();

inline constexpr std::size_t kCoverCacheBytes = 100'663'296;  // 96 MiB
inline constexpr std::chrono::seconds kCoverFailureHold{30};
inline constexpr int kCoverWorkers = 4;

class CoverServer {
 public:
  // `cache_limit` is kCoverCacheBytes; tests may give a smaller one.
  CoverServer(std::shared_ptr<CoverResolvers> registry, CoverSources sources,
              std::size_t cache_limit = kCoverCacheBytes);

  // Tests only: ends the workers (they otherwise run for the life of the
  // process) and waits until they have.
  void stop_workers();

  // Encoded bytes held by the cache.
  std::size_t cached_bytes() const;
  std::size_t cached_entries() const;

 private:
  struct Key {
    std::uint64_t cover = 0;
    std::uint64_t generation = 0;
    std::uint32_t size = 0;
    std::uint8_t variant = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  using Picture = std::shared_ptr<const std::string>;
  using Entry = std::variant<Picture, std::chrono::steady_clock::time_point>;
  struct Request {
    CoverResponder responder;
    Key key;
  };
  enum class Lookup { Miss, Picture, Failure };

  Lookup look_up(const Key& key, Picture& picture);
  void insert(const Key& key, std::optional<std::string> outcome);
  std::optional<std::string> render(const Key& key);

  friend std::shared_ptr<CoverServer> cover_server_start(std::shared_ptr<CoverResolvers>, CoverSources);
  friend void serve_cover_request(const std::shared_ptr<CoverServer>&, std::string_view, std::string_view,
                                  CoverResponder);
  friend void cover_worker(CoverServer&);
  friend void cover_worker_main(std::shared_ptr<CoverServer>);
  friend void clear_cover_cache(CoverServer&);

  std::shared_ptr<CoverResolvers> registry_;
  CoverSources sources_;

  std::mutex stack_lock_;
  std::condition_variable stack_wake_;
  std::vector<Request> stack_;
  bool stopping_ = false;
  int running_ = 0;
  std::condition_variable ended_;

  mutable std::mutex cache_lock_;
  std::unordered_map<Key, Entry, KeyHash> cache_;
  std::deque<Key> order_;
  std::size_t total_ = 0;
  std::size_t limit_;
};

// The server with four detached workers "covers-0" … "covers-3".
std::shared_ptr<CoverServer> cover_server_start(std::shared_ptr<CoverResolvers> registry,
                                                CoverSources sources = default_cover_sources());

// The scheme handler: answers now (cache hit, rejected address) or later.
void serve_cover_request(const std::shared_ptr<CoverServer>& server, std::string_view path, std::string_view query,
                         CoverResponder responder);

// One worker's loop; returns only once the workers are stopped.
void cover_worker(CoverServer& server);
// The body of each worker thread; its reference goes when the loop returns.
void cover_worker_main(std::shared_ptr<CoverServer> server);

// Picture or none as the page gets it.
void send_cover(const CoverResponder& responder, const std::shared_ptr<const std::string>& picture);

// Drops every cached picture and failure mark.
void clear_cover_cache(CoverServer& server);

// Answers "/avatar" (on the thread "avatar").
void serve_avatar(const CoverResponder& responder, const std::function<std::optional<meta::covers::Pixels>()>& avatar);
void avatar_thread_main(CoverResponder responder, std::function<std::optional<meta::covers::Pixels>()> avatar);

// Each channel's luminance brought down to `limit` at most.
std::array<std::uint8_t, 3> dim_to_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b, float limit);

// The blurred 48 × 48 backdrop of a decoded picture; none when the pixel
// buffer is short.
std::optional<std::string> background_jpeg(const meta::covers::Pixels& picture);

}  // namespace tolvar::ui

#include "ui/shell/cover_server.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/thread.h"
#include "ui/account/avatar_pixels.h"
#include "ui/settings/album_visual_lookup.h"

namespace tolvar::ui {

namespace {

using meta::covers::Pixels;

constexpr std::uint32_t kBackdropSide = 48;

std::optional<std::uint64_t> parse_unsigned(std::string_view s, int base, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (max - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

CoverResponse not_found() { return CoverResponse{404, {}, {}, {}}; }

// A separable resample with a triangle filter whose reach grows with the
// reduction, so shrinking averages every source pixel.
std::vector<float> resample(const std::vector<float>& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                            std::uint32_t dh) {
  auto axis = [](std::uint32_t from, std::uint32_t to) {
    struct Tap {
      std::uint32_t first;
      std::vector<float> weights;
    };
    std::vector<Tap> taps(to);
    const float scale = static_cast<float>(from) / static_cast<float>(to);
    const float support = std::max(1.0f, scale);
    for (std::uint32_t d = 0; d < to; ++d) {
      const float centre = (static_cast<float>(d) + 0.5f) * scale - 0.5f;
      const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
      const int hi = std::min(static_cast<int>(from) - 1, static_cast<int>(std::ceil(centre + support)));
      Tap tap{static_cast<std::uint32_t>(lo), {}};
      float sum = 0;
      for (int i = lo; i <= hi; ++i) {
        const float w = std::max(0.0f, 1.0f - std::abs(static_cast<float>(i) - centre) / support);
        tap.weights.push_back(w);
        sum += w;
      }
      if (sum <= 0) {
        tap.weights.assign(1, 1.0f);
        tap.first = static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::lround(centre)), 0, static_cast<int>(from) - 1));
        sum = 1;
      }
      for (float& w : tap.weights) w /= sum;
      taps[d] = std::move(tap);
    }
    return taps;
  };
  const auto xs = axis(sw, dw);
  const auto ys = axis(sh, dh);
  std::vector<float> mid(static_cast<std::size_t>(dw) * sh * 4, 0.0f);
  for (std::uint32_t y = 0; y < sh; ++y) {
    for (std::uint32_t x = 0; x < dw; ++x) {
      float* out = &mid[(static_cast<std::size_t>(y) * dw + x) * 4];
      for (std::size_t k = 0; k < xs[x].weights.size(); ++k) {
        const float* in = &src[(static_cast<std::size_t>(y) * sw + xs[x].first + k) * 4];
        for (int c = 0; c < 4; ++c) out[c] += in[c] * xs[x].weights[k];
      }
    }
  }
  std::vector<float> out(static_cast<std::size_t>(dw) * dh * 4, 0.0f);
  for (std::uint32_t y = 0; y < dh; ++y) {
    for (std::size_t k = 0; k < ys[y].weights.size(); ++k) {
      const float w = ys[y].weights[k];
      const float* in = &mid[(static_cast<std::size_t>(ys[y].first + k) * dw) * 4];
      float* o = &out[static_cast<std::size_t>(y) * dw * 4];
      for (std::size_t i = 0; i < static_cast<std::size_t>(dw) * 4; ++i) o[i] += in[i] * w;
    }
  }
  return out;
}

void gaussian_blur(std::vector<float>& px, std::uint32_t w, std::uint32_t h, float sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    kernel[i + radius] = std::exp(-static_cast<float>(i * i) / (2 * sigma * sigma));
    sum += kernel[i + radius];
  }
  for (float& k : kernel) k /= sum;
  std::vector<float> tmp(px.size());
  auto pass = [&](const std::vector<float>& in, std::vector<float>& out, bool along_x) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        float acc[4] = {0, 0, 0, 0};
        for (int i = -radius; i <= radius; ++i) {
          const int sx = along_x ? std::clamp(static_cast<int>(x) + i, 0, static_cast<int>(w) - 1) : static_cast<int>(x);
          const int sy = along_x ? static_cast<int>(y) : std::clamp(static_cast<int>(y) + i, 0, static_cast<int>(h) - 1);
          const float* p = &in[(static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)) * 4];
          for (int c = 0; c < 4; ++c) acc[c] += p[c] * kernel[i + radius];
        }
        float* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
        for (int c = 0; c < 4; ++c) o[c] = acc[c];
      }
    }
  };
  pass(px, tmp, true);
  pass(tmp, px, false);
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

void register_cover_resolver(CoverResolvers& registry, CoverResolver resolver) {
  std::lock_guard lock(registry.lock);
  registry.list.push_back(std::move(resolver));
}

std::optional<CoverUrl> parse_cover_url(std::string_view path, std::string_view query) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto dash = path.find('-');
  const auto key = parse_unsigned(path.substr(0, dash), 16, UINT64_MAX);
  if (!key) return std::nullopt;
  CoverUrl url;
  url.key = *key;
  if (dash != std::string_view::npos) {
    std::string_view rest = path.substr(dash + 1);
    url.generation = parse_unsigned(rest.substr(0, rest.find('-')), 10, UINT64_MAX).value_or(0);
  }
  std::optional<std::string_view> size_param;
  bool variant_seen = false;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view param = query.substr(0, amp);
    if (!variant_seen && param.starts_with("v=")) {
      variant_seen = true;
      url.variant = param == "v=ground" ? 1 : 0;
    } else if (!size_param && param.starts_with("s=")) {
      size_param = param.substr(2);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (url.variant == 1) {
    url.size = 0;
  } else {
    const auto size = size_param ? parse_unsigned(*size_param, 10, UINT32_MAX) : std::nullopt;
    url.size = size ? static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*size, 64, 800)) : 300;
  }
  return url;
}

CoverSources default_cover_sources() {
  return CoverSources{
      [](const CoverRef& ref) { return album_visual_lookup(ref.file, ref.candidates); },
      [] { return avatar_pixels(); },
  };
}

std::size_t CoverServer::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::uint64_t>()(k.cover);
  h ^= std::hash<std::uint64_t>()(k.generation) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= std::hash<std::uint64_t>()((std::uint64_t{k.size} << 8) | k.variant) + 0x9e3779b97f4a7c15ULL + (h << 6) +
       (h >> 2);
  return h;
}

CoverServer::CoverServer(std::shared_ptr<CoverResolvers> registry, CoverSources sources, std::size_t cache_limit)
    : registry_(std::move(registry)), sources_(std::move(sources)), limit_(cache_limit) {}

void CoverServer::stop_workers() {
  std::unique_lock lock(stack_lock_);
  stopping_ = true;
  stack_wake_.notify_all();
  ended_.wait(lock, [&] { return running_ == 0; });
}

std::size_t CoverServer::cached_bytes() const {
  std::lock_guard lock(cache_lock_);
  return total_;
}

std::size_t CoverServer::cached_entries() const {
  std::lock_guard lock(cache_lock_);
  return cache_.size();
}

CoverServer::Lookup CoverServer::look_up(const Key& key, Picture& picture) {
  std::lock_guard lock(cache_lock_);
  auto it = cache_.find(key);
  if (it == cache_.end()) return Lookup::Miss;
  if (auto* p = std::get_if<Picture>(&it->second)) {
    picture = *p;
    return Lookup::Picture;
  }
  const auto marked = std::get<std::chrono::steady_clock::time_point>(it->second);
  if (base::clock().steady_now() - marked < kCoverFailureHold) return Lookup::Failure;
  return Lookup::Miss;
}

void CoverServer::insert(const Key& key, std::optional<std::string> outcome) {
  Entry entry;
  std::size_t added = 0;
  if (outcome) {
    added = outcome->size();
    entry = std::make_shared<const std::string>(std::move(*outcome));
  } else {
    entry = base::clock().steady_now();
  }
  std::lock_guard lock(cache_lock_);
  auto [it, fresh] = cache_.try_emplace(key, entry);
  if (fresh) {
    order_.push_back(key);
  } else {
    if (auto* old = std::get_if<Picture>(&it->second)) total_ -= (*old)->size();
    it->second = std::move(entry);
  }
  total_ += added;
  while (total_ > limit_ && !order_.empty()) {
    const Key oldest = order_.front();
    order_.pop_front();
    auto gone = cache_.find(oldest);
    if (gone == cache_.end()) continue;
    if (auto* p = std::get_if<Picture>(&gone->second)) total_ -= (*p)->size();
    cache_.erase(gone);
  }
}

std::optional<std::string> CoverServer::render(const Key& key) {
  std::optional<CoverRef> ref;
  {
    std::lock_guard lock(registry_->lock);
    for (const auto& resolver : registry_->list) {
      if ((ref = resolver(key.cover))) break;
    }
  }
  if (!ref || !sources_.lookup) return std::nullopt;
  const auto bytes = sources_.lookup(*ref);
  if (!bytes) return std::nullopt;
  const auto span = meta::covers::byte_span(*bytes);
  if (key.variant == 1) {
    auto small = meta::covers::decode_thumbnail(span, 96);
    if (!small) return std::nullopt;
    return background_jpeg(*small);
  }
  auto thumb = meta::covers::decode_thumbnail(span, key.size);
  if (!thumb) return std::nullopt;
  auto jpeg = meta::covers::encode_jpeg_rgba(thumb->rgba, thumb->width, thumb->height, 85);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

std::shared_ptr<CoverServer> cover_server_start(std::shared_ptr<CoverResolvers> registry, CoverSources sources) {
  auto server = std::make_shared<CoverServer>(std::move(registry), std::move(sources));
  for (int i = 0; i < kCoverWorkers; ++i) {
    {
      std::lock_guard lock(server->stack_lock_);
      ++server->running_;
    }
    try {
      base::spawn_named(fmt::format("covers-{}", i), cover_worker_main, server).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(server->stack_lock_);
      --server->running_;
    }
  }
  return server;
}

void serve_cover_request(const std::shared_ptr<CoverServer>& server, std::string_view path, std::string_view query,
                         CoverResponder responder) {
  if (path == "/avatar") {
    try {
      base::spawn_named("avatar", avatar_thread_main, responder, server->sources_.avatar).detach();
    } catch (const std::system_error&) {
      responder(CoverResponse{404, {}, "no-store", {}});
    }
    return;
  }
  const auto url = parse_cover_url(path, query);
  if (!url) {
    responder(not_found());
    return;
  }
  const CoverServer::Key key{url->key, url->generation, url->size, url->variant};
  CoverServer::Picture picture;
  switch (server->look_up(key, picture)) {
    case CoverServer::Lookup::Picture:
      send_cover(responder, picture);
      return;
    case CoverServer::Lookup::Failure:
      send_cover(responder, nullptr);
      return;
    case CoverServer::Lookup::Miss:
      break;
  }
  {
    std::lock_guard lock(server->stack_lock_);
    server->stack_.push_back(CoverServer::Request{std::move(responder), key});
  }
  server->stack_wake_.notify_one();
}

void cover_worker(CoverServer& server) {
  while (true) {
    CoverServer::Request request;
    {
      std::unique_lock lock(server.stack_lock_);
      server.stack_wake_.wait(lock, [&] { return server.stopping_ || !server.stack_.empty(); });
      if (server.stopping_) return;
      // Newest first: the covers the page asked for last are the ones in view.
      request = std::move(server.stack_.back());
      server.stack_.pop_back();
    }
    CoverServer::Picture picture;
    switch (server.look_up(request.key, picture)) {
      case CoverServer::Lookup::Picture:
        send_cover(request.responder, picture);
        continue;
      case CoverServer::Lookup::Failure:
        send_cover(request.responder, nullptr);
        continue;
      case CoverServer::Lookup::Miss:
        break;
    }
    auto outcome = server.render(request.key);
    CoverServer::Picture answer = outcome ? std::make_shared<const std::string>(*outcome) : nullptr;
    server.insert(request.key, std::move(outcome));
    send_cover(request.responder, answer);
  }
}

void cover_worker_main(std::shared_ptr<CoverServer> server) {
  cover_worker(*server);
  {
    std::lock_guard lock(server->stack_lock_);
    --server->running_;
  }
  server->ended_.notify_all();
}

void send_cover(const CoverResponder& responder, const std::shared_ptr<const std::string>& picture) {
  if (!responder) return;
  if (!picture) {
    responder(not_found());
    return;
  }
  responder(CoverResponse{200, "image/jpeg", "max-age=31536000, immutable", *picture});
}

void clear_cover_cache(CoverServer& server) {
  std::lock_guard lock(server.cache_lock_);
  server.cache_ = {};
  server.order_ = {};
  server.total_ = 0;
}

void serve_avatar(const CoverResponder& responder, const std::function<std::optional<Pixels>()>& avatar) {
  if (avatar) {
    if (auto pixels = avatar()) {
      if (auto png = meta::covers::encode_png_rgba(pixels->rgba, pixels->width, pixels->height)) {
        responder(CoverResponse{200, "image/png", "no-store", std::move(*png)});
        return;
      }
    }
  }
  responder(CoverResponse{404, {}, "no-store", {}});
}

void avatar_thread_main(CoverResponder responder, std::function<std::optional<Pixels>()> avatar) {
  serve_avatar(responder, avatar);
}

std::array<std::uint8_t, 3> dim_to_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b, float limit) {
  auto linear = [](std::uint8_t v) {
    const float c = static_cast<float>(v) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  const float R = linear(r), G = linear(g), B = linear(b);
  const float L = 0.2126f * R + 0.7152f * G + 0.0722f * B;
  const float k = L > limit ? limit / L : 1.0f;
  auto encode = [k](float c) {
    c = std::clamp(c * k, 0.0f, 1.0f);
    const float s = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    return to_byte(s * 255.0f);
  };
  return {encode(R), encode(G), encode(B)};
}

std::optional<std::string> background_jpeg(const Pixels& picture) {
  const std::uint64_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || picture.rgba.size() < w * h * 4) return std::nullopt;
  // Fill the square: the shorter side fits, the rest is cropped evenly.
  const double ratio = std::max(static_cast<double>(kBackdropSide) / static_cast<double>(w),
                                static_cast<double>(kBackdropSide) / static_cast<double>(h));
  const auto nw = static_cast<std::uint32_t>(std::max<double>(kBackdropSide, std::round(static_cast<double>(w) * ratio)));
  const auto nh = static_cast<std::uint32_t>(std::max<double>(kBackdropSide, std::round(static_cast<double>(h) * ratio)));
  std::vector<float> src(picture.rgba.begin(), picture.rgba.begin() + static_cast<std::ptrdiff_t>(w * h * 4));
  const auto scaled = resample(src, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), nw, nh);
  const std::uint32_t x0 = (nw - kBackdropSide) / 2, y0 = (nh - kBackdropSide) / 2;
  std::vector<float> square(kBackdropSide * kBackdropSide * 4);
  for (std::uint32_t y = 0; y < kBackdropSide; ++y) {
    std::copy_n(&scaled[(static_cast<std::size_t>(y + y0) * nw + x0) * 4], kBackdropSide * 4,
                &square[static_cast<std::size_t>(y) * kBackdropSide * 4]);
  }
  gaussian_blur(square, kBackdropSide, kBackdropSide, 3.5f);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(kBackdropSide * kBackdropSide * 3);
  for (std::size_t i = 0; i < square.size(); i += 4) {
    const auto dimmed = dim_to_luminance(to_byte(square[i]), to_byte(square[i + 1]), to_byte(square[i + 2]), 0.075f);
    rgb.insert(rgb.end(), dimmed.begin(), dimmed.end());
  }
  auto jpeg = meta::covers::encode_jpeg_rgb(rgb, kBackdropSide, kBackdropSide, 90);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

}  // namespace tolvar::ui

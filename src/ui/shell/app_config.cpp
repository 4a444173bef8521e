#include "ui/shell/app_config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/log.h"

namespace tolvar::ui {

namespace {

// The window icon: a warm record on the window's dark ground. Drawn here
// rather than decoded, so the binary needs no image at build time.
WindowIcon draw_window_icon() {
  constexpr std::uint32_t kSize = 256;
  WindowIcon icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4)};
  const double centre = (kSize - 1) / 2.0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      double r = std::hypot(x - centre, y - centre);
      std::uint8_t* px = &icon.rgba[(y * kSize + x) * 4];
      std::uint8_t red = 18, green = 17, blue = 16, alpha = 255;
      if (r > 127.0) {
        alpha = 0;
      } else if (r < 20.0) {
        red = 236, green = 230, blue = 220;
      } else if (r < 56.0) {
        red = 214, green = 140, blue = 64;
      } else if (static_cast<int>(r) % 9 == 0) {
        red = 40, green = 37, blue = 34;
      }
      px[0] = red, px[1] = green, px[2] = blue, px[3] = alpha;
    }
  }
  return icon;
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (version.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (version.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, first), version.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(text.substr(second + 1), version.patch)) {
    return std::nullopt;
  }
  return version;
}

std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre.empty()) text += "-" + version.pre;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

AppContext generated_context(FrontendAssets assets) {
  ShellConfig config;
  config.product_name = "Tolvar";
  config.identifier = "app.tolvar.app";
  config.content_security_policy = std::string(kContentSecurityPolicy);
  config.unchanged_directives = {"style-src"};
  config.frontend_folder = "ui/dist";
  config.packaging_icons = {"../../app/icons/tolvar.ico", "../../app/icons/tolvar-256.png"};

  auto version = parse_semantic_version(kVersionText);
  if (!version) {
    // Fixed text: only a broken build gets here, and no partial record is used.
    base::log_line("ui: the built-in version text doesn't parse");
    std::abort();
  }
  AppIdentity identity{"Tolvar", *version, "", "", "tolvar"};

  auto authority = resolve_access(permission_manifests(), window_capabilities());

  AppContext context;
  context.config = std::move(config);
  context.identity = std::move(identity);
  context.authority = std::move(authority);
  context.default_window_icon = draw_window_icon();
  context.assets = std::move(assets);
  return context;
}

AppContext make_generated_context() { return generated_context(embedded_frontend_assets()); }

}  // namespace tolvar::ui

#pragma once
// The application configuration: the one record the shell is started with.
// Fixed when the program is built; nothing is read at run time. It declares
// no window: the shell makes "main" (and later "mini") itself and refers to
// them here only through their grants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/shell/assets.h"
#include "ui/shell/capabilities.h"

namespace tolvar::ui {

// 180 characters, served unchanged with every page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: tolvar-cover: http://tolvar-cover.localhost; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:; connect-src ipc: http://ipc.localhost";

inline constexpr std::string_view kVersionText = "0.3.28";

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct AppIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct ShellConfig {
  std::string product_name;
  std::string identifier;
  // Not set here: the version is the identity block's.
  std::optional<std::string> version;
  std::optional<std::string> executable_name;
  // None: the shell makes its windows itself.
  std::vector<std::string> windows;
  std::string content_security_policy;
  std::optional<std::string> development_policy;
  // Directives served exactly as written ("style-src"), so that
  // 'unsafe-inline' stays in force for styles.
  std::vector<std::string> unchanged_directives;
  std::vector<std::pair<std::string, std::string>> extra_page_headers;
  bool isolated_pages = false;
  bool own_file_protocol = false;
  std::vector<std::string> own_file_protocol_scope;
  bool freeze_prototypes = false;
  bool global_script_object = false;
  bool desktop_id_from_identifier = false;
  std::optional<std::string> tray_icon;
  std::string frontend_folder;
  std::optional<std::string> development_url;
  std::vector<std::string> packaging_icons;
};

// 256 × 256, 8-bit RGBA, row by row.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  ShellConfig config;
  AppIdentity identity;
  std::optional<WindowIcon> tray_icon;
  std::optional<WindowIcon> app_icon;
  WindowIcon default_window_icon;
  AccessAuthority authority;
  FrontendAssets assets;
};

using GeneratedContext = AppContext;

// Fills the record around the front end's files; reads nothing, cannot fail.
AppContext generated_context(FrontendAssets assets);

// The record with the front end this binary carries.
AppContext make_generated_context();

// "1.2.3" (with an optional "-pre" and "+build"); none when it doesn't parse.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The version as text: "0.3.28".
std::string version_text(const SemanticVersion& version);

}  // namespace tolvar::ui

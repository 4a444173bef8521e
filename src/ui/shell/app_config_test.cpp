#include "ui/shell/app_config.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvar::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AppConfig, TheRecordDeclaresNoWindowAndServesThePolicyWordForWord) {
  auto context = generated_context(FrontendAssets());
  EXPECT_EQ(context.config.content_security_policy,
            "default-src 'self'; img-src 'self' data: tolvar-cover: http://tolvar-cover.localhost; style-src 'self' "
            "'unsafe-inline'; font-src 'self' data:; connect-src ipc: http://ipc.localhost");
  EXPECT_EQ(context.config.content_security_policy.size(), 180u);
  EXPECT_THAT(context.config.unchanged_directives, ElementsAre("style-src"));
  EXPECT_TRUE(context.config.windows.empty());
  EXPECT_EQ(context.config.product_name, "Tolvar");
  EXPECT_THAT(context.config.identifier, ::testing::EndsWith(".app"));
  EXPECT_FALSE(context.config.version);
  EXPECT_EQ(context.config.frontend_folder, "ui/dist");
  EXPECT_THAT(context.config.packaging_icons,
              ElementsAre("../../app/icons/tolvar.ico", "../../app/icons/tolvar-256.png"));

  EXPECT_EQ(context.identity.name, "Tolvar");
  EXPECT_EQ(context.identity.short_name, "tolvar");
  EXPECT_EQ(context.identity.version, (SemanticVersion{0, 3, 28, "", ""}));
  EXPECT_EQ(version_text(context.identity.version), "0.3.28");

  EXPECT_FALSE(context.tray_icon);
  EXPECT_FALSE(context.app_icon);
  EXPECT_EQ(context.default_window_icon.width, 256u);
  EXPECT_EQ(context.default_window_icon.height, 256u);
  EXPECT_EQ(context.default_window_icon.rgba.size(), 262144u);
}

TEST(AppConfig, SemanticVersions) {
  EXPECT_EQ(parse_semantic_version("1.20.3-beta.1+abc"), (SemanticVersion{1, 20, 3, "beta.1", "abc"}));
  for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3+", "1..3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

TEST(EmbeddedFrontEnd, EveryFileInflatesAndThePageHasNoInlineScript) {
  auto assets = embedded_frontend_assets();
  ASSERT_FALSE(assets.files().empty());
  for (const auto& file : assets.files()) {
    auto bytes = inflate_asset(file);
    ASSERT_TRUE(bytes) << file.path;
    EXPECT_EQ(bytes->size(), file.size) << file.path;
  }
  const AssetFile* index = assets.find("/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index, assets.find("/index.html"));
  EXPECT_THAT(std::string(index->mime), ::testing::StartsWith("text/html"));
  auto html = *inflate_asset(*index);
  EXPECT_THAT(html, HasSubstr("<title>Tolvar</title>"));
  // The policy admits no inline script: every script is a file of its own,
  // and each one the page names is packed.
  int scripts = 0;
  for (auto at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1), ++scripts) {
    auto tag = html.substr(at, html.find('>', at) - at);
    auto src = tag.find("src=\"");
    ASSERT_NE(src, std::string::npos) << tag;
    src += 5;
    auto path = tag.substr(src, tag.find('"', src) - src);
    EXPECT_NE(assets.find(path), nullptr) << path;
  }
  EXPECT_GT(scripts, 0);
  EXPECT_EQ(assets.find("/missing.js"), nullptr);
}

TEST(Capabilities, TheAccessTableHas96CommandsAnd189Grants) {
  auto authority = resolve_access(permission_manifests(), window_capabilities());
  EXPECT_EQ(authority.manifests.size(), 10u);
  EXPECT_EQ(authority.manifests.at("core:window").commands.size(), 79u);
  EXPECT_EQ(authority.manifests.at("core:window").default_set.permissions.size(), 28u);
  EXPECT_EQ(authority.manifests.at("core:app").commands.size(), 16u);
  EXPECT_EQ(authority.manifests.at("core:app").default_set.permissions.size(), 8u);
  EXPECT_EQ(authority.manifests.at("core:webview").commands.size(), 18u);
  EXPECT_EQ(authority.manifests.at("core:webview").default_set.permissions.size(), 4u);
  EXPECT_EQ(authority.manifests.at("core:menu").commands.size(), 22u);
  EXPECT_EQ(authority.manifests.at("core:tray").commands.size(), 12u);

  EXPECT_EQ(authority.allowed.size(), 96u);
  EXPECT_TRUE(authority.denied.empty());
  std::size_t grants = 0;
  std::vector<std::string> main_only;
  for (const auto& [command, list] : authority.allowed) {
    grants += list.size();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front().windows, std::vector<std::string>{"main"}) << command;
    if (list.size() == 1) main_only.push_back(command);
    if (list.size() == 2) {
      EXPECT_EQ(list.back().windows, std::vector<std::string>{"mini"}) << command;
    }
  }
  EXPECT_EQ(grants, 189u);
  EXPECT_THAT(main_only, ElementsAre("plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize"));
  EXPECT_EQ(allow_permission("start_dragging"), "allow-start-dragging");
}

TEST(Capabilities, EachWindowMayCallOnlyWhatItWasGranted) {
  auto authority = resolve_access(permission_manifests(), window_capabilities());
  struct Case {
    const char* command;
    const char* window;
    bool local;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"plugin:window|close", "main", true, true},
           {"plugin:window|close", "mini", true, false},
           {"plugin:window|minimize", "mini", true, false},
           {"plugin:window|toggle_maximize", "mini", true, false},
           {"plugin:window|start_dragging", "mini", true, true},
           {"plugin:window|is_maximized", "mini", true, true},
           {"plugin:webview|internal_toggle_devtools", "main", true, true},
           {"plugin:menu|popup", "mini", true, true},
           {"plugin:app|version", "main", true, true},
           {"plugin:window|set_size", "main", true, false},
           {"plugin:window|show", "main", true, false},
           {"plugin:window|create", "mini", true, false},
           {"plugin:webview|create_webview", "main", true, false},
           {"plugin:app|exit", "main", true, false},
           {"plugin:window|close", "main", false, false},
           {"plugin:window|close", "other", true, false},
           {"plugin:nothing|at_all", "main", true, false},
       }) {
    EXPECT_EQ(plugin_call_allowed(authority, c.command, c.window, c.local), c.allowed)
        << c.command << " from " << c.window << (c.local ? "" : " (remote)");
  }
}

}  // namespace
}  // namespace tolvar::ui

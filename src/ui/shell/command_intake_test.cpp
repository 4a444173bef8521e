#include "ui/shell/command_intake.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/shell/page_policy.h"

namespace tolvar::ui {
namespace {

CommandHead head_from_our_page(std::string path = "/app_state", std::string content_type = "application/json") {
  CommandHead head;
  head.window = "main";
  head.page_uri = "tolvar://localhost/index.html#/library";
  head.method = "POST";
  head.path = std::move(path);
  head.content_type = std::move(content_type);
  return head;
}

TEST(CommandIntake, TheHeadAloneDecidesWhoMayCall) {
  struct Case {
    std::string what;
    std::string window;
    std::string page;
    std::string method;
    std::string path;
    // An accepted call's name, or the refusal's status and body.
    std::string name;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"our page", "main", "tolvar://localhost/index.html", "POST", "/app_state", "app_state", 0, ""},
      {"escaped name", "main", "tolvar://localhost/", "POST", "/plugin%3Aapp%7Cversion", "plugin:app|version", 0, ""},
      {"broken escape kept", "main", "tolvar://localhost/", "POST", "/a%zz%4", "a%zz%4", 0, ""},
      {"a view that isn't ours", "", "tolvar://localhost/", "POST", "/app_state", "", 403,
       R"("calls from this page are refused")"},
      {"our view on another page", "main", "https://example.com/", "POST", "/app_state", "", 400,
       R"("calls from this page are refused")"},
      {"a look-alike origin", "main", "tolvar://localhost.example.com/", "POST", "/app_state", "", 400,
       R"("calls from this page are refused")"},
      {"a built-in call from another page", "main", "file:///tmp/x.html", "POST", "/plugin%3Awindow%7Cclose", "",
       400, R"("plugin:window|close not allowed on window \"main\"")"},
  };
  for (const auto& c : cases) {
    CommandHead head = head_from_our_page(c.path);
    head.window = c.window;
    head.page_uri = c.page;
    head.method = c.method;
    auto screened = screen_command(head);
    if (c.status == 0) {
      ASSERT_TRUE(std::holds_alternative<Accepted>(screened)) << c.what;
      EXPECT_EQ(std::get<Accepted>(screened).name, c.name) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<DirectReply>(screened)) << c.what;
      EXPECT_EQ(std::get<DirectReply>(screened).status, c.status) << c.what;
      EXPECT_EQ(std::get<DirectReply>(screened).body, c.body) << c.what;
    }
  }
}

TEST(CommandIntake, RepliesAndPreflightsAdmitOnlyOurOrigin) {
  auto head = head_from_our_page();
  head.method = "OPTIONS";
  auto screened = screen_command(head);
  ASSERT_TRUE(std::holds_alternative<DirectReply>(screened));
  const auto& reply = std::get<DirectReply>(screened);
  EXPECT_EQ(reply.status, 204u);
  EXPECT_THAT(reply.headers, ::testing::Contains(std::pair<std::string, std::string>(
                                 "Access-Control-Allow-Origin", "tolvar://localhost")));
  EXPECT_THAT(command_reply_headers(), ::testing::ElementsAre(std::pair<std::string, std::string>(
                                           "Access-Control-Allow-Origin", "tolvar://localhost")));
}

// A reader over a fixed body that notes how much it was asked for.
struct FixedBody {
  std::string body;
  std::size_t asked = 0;
  BodyReader reader() {
    return [this](std::size_t limit) -> base::Result<std::string> {
      asked = limit;
      return body.substr(0, limit + 1);
    };
  }
};

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(CommandIntake, BodiesAreCappedAndParsedOrRefusedWithThePagesText) {
  struct Case {
    std::string what;
    std::string content_type;
    std::string body;
    // The parsed JSON text, "raw:" + bytes, or the refusal.
    std::string want;
  };
  const std::string prefix = "invalid args for command `app_state`: ";
  const std::vector<Case> cases = {
      {"an object", "application/json", R"({"a":[1,2]})", R"({"a":[1,2]})"},
      {"with a charset", "Application/JSON; charset=utf-8", R"({"a":1})", R"({"a":1})"},
      {"no type at all", "", R"({"a":1})", R"({"a":1})"},
      {"an empty body", "application/json", "", "{}"},
      {"raw bytes", "application/octet-stream", std::string("\0\x01pic", 5), std::string("raw:\0\x01pic", 9)},
      {"malformed", "application/json", "{\"a\":", prefix + "not JSON"},
      {"as deep as allowed", "application/json", nested(64), nested(64)},
      {"too deep (the crash of 100,000 levels)", "application/json", nested(100000),
       prefix + "the JSON text is nested deeper than 64 levels"},
      {"too large", "application/json", std::string(kCommandJsonMaxBytes + 1, ' '),
       prefix + "the body is larger than 16777216 bytes"},
      {"raw too large", "application/octet-stream", std::string(kCommandRawMaxBytes + 5, 'x'),
       prefix + "the body is larger than 67108864 bytes"},
      {"a form", "application/x-www-form-urlencoded", "a=1",
       prefix + "the content type application/x-www-form-urlencoded isn't taken"},
      {"plain text", "text/plain", "{}", prefix + "the content type text/plain isn't taken"},
  };
  for (const auto& c : cases) {
    FixedBody body{c.body};
    auto args = read_command(head_from_our_page("/app_state", c.content_type), "app_state", body.reader());
    std::string got;
    if (!args) {
      got = args.error().text();
    } else if (auto* raw = std::get_if<RawBody>(&args->value)) {
      got = "raw:" + raw->bytes;
    } else {
      got = std::get<nlohmann::json>(args->value).dump();
    }
    EXPECT_EQ(got, c.want) << c.what;
    // Never more than the cap is read, whatever the page sends.
    if (body.asked != 0) {
      EXPECT_LE(body.asked, kCommandRawMaxBytes) << c.what;
    }
  }
}

TEST(CommandIntake, AReadFailureRefusesTheCall) {
  BodyReader broken = [](std::size_t) -> base::Result<std::string> { return base::fail("stream closed"); };
  auto args = read_command(head_from_our_page(), "app_state", broken);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error().text(), "invalid args for command `app_state`: stream closed");
}

TEST(PagePolicy, TheViewStaysOnOurPages) {
  struct Case {
    std::string uri;
    Navigation want;
  };
  for (const auto& c : std::vector<Case>{{"tolvar://localhost/index.html", Navigation::Follow},
                                         {"tolvar://localhost/mini.html#/", Navigation::Follow},
                                         {"about:blank", Navigation::Follow},
                                         {"tolvar://localhost.evil/", Navigation::Drop},
                                         {"tolvar://other/", Navigation::Drop},
                                         {"https://example.com/", Navigation::Drop},
                                         {"http://ipc.localhost/app_state", Navigation::Drop},
                                         {"file:///home/user/Music/song.mp3", Navigation::Drop},
                                         {"ipc://localhost/app_state", Navigation::Drop},
                                         {"", Navigation::Drop}}) {
    EXPECT_EQ(navigation_policy(c.uri), c.want) << c.uri;
  }
}

TEST(PagePolicy, TheInspectorNeedsTolvarDevtoolsSetToOne) {
  using Vars = std::map<std::string, std::string>;
  EXPECT_TRUE(devtools_enabled(base::MapEnv(Vars{{"TOLVAR_DEVTOOLS", "1"}})));
  EXPECT_FALSE(devtools_enabled(base::MapEnv(Vars{{"TOLVAR_DEVTOOLS", "0"}})));
  EXPECT_FALSE(devtools_enabled(base::MapEnv(Vars{{"TOLVAR_DEVTOOLS", ""}})));
  EXPECT_FALSE(devtools_enabled(base::MapEnv(Vars{})));
  EXPECT_THAT(std::string(blocked_loads_rules()), ::testing::HasSubstr(R"("url-filter":"^https?:")"));
}

}  // namespace
}  // namespace tolvar::ui

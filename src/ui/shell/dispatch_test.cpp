#include "ui/shell/dispatch.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/shell/call_test_support.h"

namespace tolvar::ui {
namespace {

using nlohmann::json;
using testing::TestCall;

// The decoding failure's text, or "" when the value decoded.
template <class T>
std::string failure(const json& args, std::string_view key = "k") {
  TestCall t("cmd_x", args);
  auto decoded = arg<T>(t.call, key);
  return decoded ? std::string() : decoded.error().text();
}

TEST(CommandArgs, RejectsWrongTypesAndRangesWithThePagesTexts) {
  EXPECT_EQ(failure<bool>({{"visible", "true"}}, "visible"),
            "invalid args `visible` for command `cmd_x`: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(failure<std::uint64_t>({{"k", -1}}), "invalid args `k` for command `cmd_x`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(failure<std::uint64_t>({{"k", 1.5}}),
            "invalid args `k` for command `cmd_x`: invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(failure<std::uint8_t>({{"k", 256}}), "invalid args `k` for command `cmd_x`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(failure<std::int32_t>({{"k", -2147483649LL}}),
            "invalid args `k` for command `cmd_x`: invalid value: integer `-2147483649`, expected i32");
  EXPECT_EQ(failure<std::uint32_t>({{"k", 4294967296ULL}}),
            "invalid args `k` for command `cmd_x`: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(failure<std::string>({{"k", nullptr}}), "invalid args `k` for command `cmd_x`: invalid type: null, expected a string");
  EXPECT_EQ(failure<std::int64_t>({{"k", json::array()}}), "invalid args `k` for command `cmd_x`: invalid type: sequence, expected i64");
  EXPECT_EQ(failure<double>({{"k", "1"}}), "invalid args `k` for command `cmd_x`: invalid type: string \"1\", expected f64");
  EXPECT_EQ(failure<std::optional<bool>>({{"k", 1}}),
            "invalid args `k` for command `cmd_x`: invalid type: integer `1`, expected a boolean");
}

TEST(CommandArgs, ReadsValuesAtTheEdgesOfTheirRanges) {
  TestCall t("cmd_x", {{"u8", 255},
                       {"i32", -2147483648LL},
                       {"u64", 18446744073709551615ULL},
                       {"i64", -9223372036854775807LL - 1},
                       {"f32", 2},
                       {"f64", 0.25},
                       {"s", "é"},
                       {"b", false}});
  EXPECT_EQ(*arg<std::uint8_t>(t.call, "u8"), 255);
  EXPECT_EQ(*arg<std::int32_t>(t.call, "i32"), -2147483648LL);
  EXPECT_EQ(*arg<std::uint64_t>(t.call, "u64"), 18446744073709551615ULL);
  EXPECT_EQ(*arg<std::int64_t>(t.call, "i64"), -9223372036854775807LL - 1);
  EXPECT_EQ(*arg<float>(t.call, "f32"), 2.0f);
  EXPECT_EQ(*arg<double>(t.call, "f64"), 0.25);
  EXPECT_EQ(*arg<std::string>(t.call, "s"), "é");
  EXPECT_EQ(*arg<bool>(t.call, "b"), false);
}

TEST(CommandArgs, AbsenceIsAnErrorOnlyForRequiredKeys) {
  TestCall t("bench_finish", {{"n", nullptr}, {"other", 1}});
  EXPECT_EQ(arg<std::string>(t.call, "path").error().text(), "command bench_finish missing required key path");
  EXPECT_EQ(arg<json>(t.call, "result").error().text(), "command bench_finish missing required key result");
  EXPECT_EQ(*arg<std::optional<std::int32_t>>(t.call, "absent"), std::nullopt);
  EXPECT_EQ(*arg<std::optional<std::int32_t>>(t.call, "n"), std::nullopt);
  // Any value, null included, is a value.
  EXPECT_TRUE(arg<json>(t.call, "n")->is_null());
}

TEST(CommandArgs, ARawBodyHasNoKeys) {
  TestCall t("cmd_x", RawBody{"\x89PNG", {{"Content-Type", "image/png"}}});
  EXPECT_EQ(arg<std::string>(t.call, "path").error().text(),
            "command cmd_x expected a value for key path but the IPC call used a bytes payload");
}

int ran = 0;
void mark_one(Call&) { ran = 1; }
void mark_two(Call&) { ran = 2; }

TEST(DispatchAmong, MatchesTheWholeNameExactly) {
  static constexpr CommandSpec one{"app_state", Answered::AtOnce};
  static constexpr CommandSpec two{"app_states", Answered::AtOnce};
  const std::array<CommandEntry, 2> table = {{{one, mark_one}, {two, mark_two}}};
  struct Case {
    std::string name;
    bool taken;
    int ran;
  };
  for (const auto& c : std::vector<Case>{{"app_state", true, 1},
                                         {"app_states", true, 2},
                                         {"app_stat", false, 0},
                                         {"App_state", false, 0},
                                         {"app_state ", false, 0}}) {
    ran = 0;
    TestCall t(c.name, json::object());
    EXPECT_EQ(dispatch_among(table, std::move(t.call)), c.taken) << c.name;
    EXPECT_EQ(ran, c.ran) << c.name;
  }
}

// The table's row decides what a call must carry before its body runs.
TEST(DispatchAmong, TheRowsArgumentsAreCheckedBeforeTheBodyRuns) {
  static constexpr CommandSpec row{"cmd_x",
                                   Answered::AtOnce,
                                   {{{"visible", ArgType::Boolean},
                                     {"ids", ArgType::U64, false, -1},
                                     {"rgb", ArgType::U8, false, 3},
                                     {"note", ArgType::String, true}}}};
  const std::array<CommandEntry, 1> table = {{{row, mark_one}}};
  struct Case {
    json args;
    std::string rejection;  // "" when the body ran
  };
  auto invalid = [&](std::string key, std::string why) { return "invalid args `" + key + "` for command `cmd_x`: " + why; };
  for (const auto& c : std::vector<Case>{
           {{{"visible", true}, {"ids", {1, 2}}, {"rgb", {1, 2, 3}}}, ""},
           {{{"visible", true}, {"ids", json::array()}, {"rgb", {1, 2, 3}}, {"note", "x"}}, ""},
           {{{"visible", true}, {"ids", json::array()}, {"rgb", {1, 2, 3}}, {"note", nullptr}}, ""},
           {{{"ids", {1}}, {"rgb", {1, 2, 3}}}, "command cmd_x missing required key visible"},
           {{{"visible", "true"}, {"ids", {1}}, {"rgb", {1, 2, 3}}},
            invalid("visible", "invalid type: string \"true\", expected a boolean")},
           {{{"visible", true}, {"ids", {1, -1}}, {"rgb", {1, 2, 3}}},
            invalid("ids", "invalid value: integer `-1`, expected u64")},
           {{{"visible", true}, {"ids", 1}, {"rgb", {1, 2, 3}}},
            invalid("ids", "invalid type: integer `1`, expected a sequence")},
           {{{"visible", true}, {"ids", {1}}, {"rgb", {1, 2}}}, invalid("rgb", "invalid length 2, expected 3 elements")},
           {{{"visible", true}, {"ids", {1}}, {"rgb", {1, 2, 256}}},
            invalid("rgb", "invalid value: integer `256`, expected u8")},
           {{{"visible", true}, {"ids", {1}}, {"rgb", {1, 2, 3}}, {"note", 5}},
            invalid("note", "invalid type: integer `5`, expected a string")},
       }) {
    ran = 0;
    TestCall t("cmd_x", c.args);
    ASSERT_TRUE(dispatch_among(table, std::move(t.call)));
    auto reply = t.responder->wait(std::chrono::seconds(0));
    if (c.rejection.empty()) {
      EXPECT_EQ(ran, 1) << c.args.dump();
      EXPECT_FALSE(reply) << c.args.dump();
    } else {
      EXPECT_EQ(ran, 0) << c.args.dump();
      ASSERT_TRUE(reply) << c.args.dump();
      EXPECT_EQ(reply->body, json(c.rejection).dump()) << c.args.dump();
    }
  }
  TestCall raw("cmd_x", RawBody{"bytes", {}});
  ASSERT_TRUE(dispatch_among(table, std::move(raw.call)));
  EXPECT_EQ(raw.responder->wait()->body,
            json("command cmd_x expected a value for key visible but the IPC call used a bytes payload").dump());
}

}  // namespace
}  // namespace tolvar::ui

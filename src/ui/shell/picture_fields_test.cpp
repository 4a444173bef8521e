// The shell's small lenders: base64 both ways, inline picture addresses and
// the shared view fields' JSON form.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "meta/covers/image_codec.h"
#include "ui/shell/base64.h"
#include "ui/shell/picture_data_url.h"
#include "ui/shell/view_fields.h"

namespace tolvar::ui {
namespace {

TEST(Base64, DecodesLenientlyAndRefusesStrangers) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"aGk=", "hi"},
      {"aGk", "hi"},
      {"aG\nk=", "hi"},
      {"a G\r\nk==", "hi"},
      {"a", ""},
      {"", ""},
      {"Zm9vYmFy", "foobar"},
      {"aG\tk=", std::nullopt},
      {"data:image/png;base64,aGk=", std::nullopt},
      {"a-_b", std::nullopt},
      {"aGk\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(Base64, EncodesPaddedAndRoundTrips) {
  struct Case {
    std::string bytes, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(encode_base64(c.bytes), c.text) << c.text;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(decode_base64(encode_base64(all)), all);
}

meta::covers::Pixels from_url(const std::string& url) {
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.substr(0, prefix.size()), prefix);
  const auto bytes = decode_base64(url.substr(prefix.size()));
  EXPECT_TRUE(bytes);
  auto px = meta::covers::decode_image(meta::covers::byte_span(bytes.value_or("")));
  EXPECT_TRUE(px);
  return px.value_or(meta::covers::Pixels{});
}

TEST(JpegDataUrl, SizesAndBuffers) {
  std::vector<std::uint8_t> four(64, 200);
  EXPECT_FALSE(jpeg_data_url(4, 4, std::span(four).first(63), 256));
  EXPECT_TRUE(jpeg_data_url(4, 4, four, 256));
  four.resize(100, 0);
  EXPECT_TRUE(jpeg_data_url(4, 4, four, 256));  // extra bytes ignored
  EXPECT_FALSE(jpeg_data_url(UINT32_MAX, UINT32_MAX, four, 256));

  struct Case {
    std::uint32_t w, h, side, tw, th;
  } cases[] = {{2000, 1000, 1600, 1600, 800}, {10, 5, 256, 10, 5}, {300, 600, 264, 132, 264}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> px(std::size_t{c.w} * c.h * 4, 0);
    for (std::size_t i = 0; i < px.size(); i += 4) {
      px[i] = 250;  // red, fully transparent: the colour stays
    }
    const auto url = jpeg_data_url(c.w, c.h, px, c.side);
    ASSERT_TRUE(url);
    const auto p = from_url(*url);
    EXPECT_EQ(p.width, c.tw);
    EXPECT_EQ(p.height, c.th);
    EXPECT_NEAR(p.rgba[0], 250, 8);
    EXPECT_NEAR(p.rgba[1], 0, 8);
  }
}

TEST(ViewFields, OrderNullsAndWidths) {
  using nlohmann::ordered_json;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ordered_json value;
    const char* text;
  } cases[] = {
      {"words",
       ordered_json::array({Inbox2BoxWhich::Descriptors, SuggestSource::Tolvar, Inbox2NodeKind::Cd,
                            GalaxyObjectKind::Probe, ControlKind::Switch}),
       R"(["descriptors","tolvar","cd","probe","switch"])"},
      {"card", WizardCard{"caa", "1200×1200", UINT64_MAX}, R"({"source":"caa","size":"1200×1200","seed":18446744073709551615})"},
      {"suggest", Suggestion{"rock", -3}, R"({"value":"rock","installs":-3})"},
      {"suggest sourced", SourcedSuggestion{"rock", 5, SuggestSource::Musicbrainz},
       R"({"value":"rock","installs":5,"source":"musicbrainz"})"},
      {"axes none", graph_axes_json(std::nullopt), "null"},
      {"axes", graph_axes_json(std::array<std::uint64_t, 3>{1, 2, 3}), "[1,2,3]"},
      {"offer none", offer_json(std::nullopt), "null"},
      {"offer", offer_json(PluginOffer{"lastfm"}), R"({"plugin":"lastfm"})"},
      {"secs_left", secs_left_json(std::numeric_limits<double>::infinity()), "null"},
      {"secs_left finite", secs_left_json(2.5), "2.5"},
      {"download", ModelDownload{612, nan, "paused", "", true, false, false, "", ""},
       R"({"total_mb":612,"progress":null,"status":"paused","eta":"","paused":true,"running":false,"downloaded":false,"error":"","error_body":""})"},
      {"download progress", ordered_json(ModelDownload{1, 0.1f, "", "", false, true, false, "", ""})["progress"], "0.1"},
      {"cell", PanelCell{1, -2, "a", "b", "c", 0.25f}, R"({"kind":1,"style":-2,"id":"a","text":"b","placeholder":"c","value":0.25})"},
      {"problem", AccountProblem{"1 h", "w", "f"}, R"({"ago":"1 h","words":"w","full":"f"})"},
      {"stat", TrackStat{"120", "bpm"}, R"({"v":"120","k":"bpm"})"},
      {"tag group", TagSourceGroup{"you", {"a", "b"}}, R"({"src":"you","tags":["a","b"]})"},
      {"near", NearSong{7, "t", "w", "0.3", 65535}, R"({"idx":7,"title":"t","why":"w","d":"0.3","hue":65535})"},
      {"control", VisualiserControl{"k", "Knob", ControlKind::Pick, {"x", "y"}, 0.5f, std::nullopt},
       R"({"id":"k","name":"Knob","kind":"pick","options":["x","y"],"default":0.5})"},
      {"control with value", VisualiserControl{"k", "Knob", ControlKind::Knob, {}, 0.5f, nan},
       R"({"id":"k","name":"Knob","kind":"knob","options":[],"default":0.5,"value":null})"},
      {"galaxy group", GalaxyTagGroup{"genre", {}}, R"({"source":"genre","tags":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text) << c.name;

  const ordered_json track = FixedTrackRow{};
  std::vector<std::string> keys;
  for (const auto& [k, v] : track.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "id", "label", "num", "name", "text", "field", "field_label", "value",
                                            "proposed", "row_value", "row_proposed", "source", "problem", "own",
                                            "picked", "disc", "disc_head", "disc_last", "last_disc", "song_first",
                                            "song_last", "song_rows", "whole_album", "no_undo"}));
  const ordered_json song = InboxSongRow{};
  keys.clear();
  for (const auto& [k, v] : song.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "file", "num", "dur", "step", "status", "stuck", "idx",
                                            "picked", "can_pick", "disc", "disc_head", "disc_last", "last_disc", "last",
                                            "chip", "more_chips"}));
}

}  // namespace
}  // namespace tolvar::ui

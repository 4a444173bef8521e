#include "core/settings/settings_texts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolvar::core::settings {
namespace {

TEST(SettingsTexts, CountsSizesAndDurations) {
  const std::pair<std::uint64_t, const char*> counts[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& [n, want] : counts) EXPECT_EQ(group_thousands(n), want);

  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 MB"},          {1, "1 MB"},         {1'500'000, "2 MB"}, {2'500'000, "2 MB"},
      {3'500'000, "4 MB"},  {999'999'999, "1000 MB"}, {1'000'000'000, "1.0 GB"}, {12'345'678'901, "12.3 GB"}};
  for (const auto& [n, want] : sizes) EXPECT_EQ(size_text(n), want) << n;

  const std::pair<double, const char*> durations[] = {
      {0, "a few minutes"},   {240, "a few minutes"},  {241, "about 5 min"},     {3300, "about 55 min"},
      {3301, "about 1 h"},    {3900, "about 1 h 5 min"}, {7200, "about 2 h"}};
  for (const auto& [s, want] : durations) EXPECT_EQ(duration_estimate_text(s), want) << s;
}

TEST(SettingsTexts, ReprocessNotesAndReplies) {
  EXPECT_EQ(reprocess_note_text(0, 1, 25, 2.4),
            "Looks every song up again (tags, names, popularity). The galaxy keeps its sound. 1 song: a few minutes. "
            "Manual edits are kept. Other devices pause their own reprocessing until this finishes. You can cancel "
            "from the progress card.");
  EXPECT_EQ(reprocess_note_text(1, 5000, 40, 2.4),
            "Listens to every song again, hearing 40 % of each, in the background (Library first; you can keep using "
            "Tolvar). Tags aren't looked up again. 5,000 songs: about 3 h 20 min. Manual edits are kept.");
  // Mode 2 adds two seconds a song for the look-ups: 1000 × 4.4 s = 74 min → 75.
  EXPECT_NE(reprocess_note_text(2, 1000, 25, 2.4).find("Then looks every song up again (tags, names, popularity). "
                                                        "1,000 songs: about 1 h 15 min."),
            std::string::npos);
  // Without a benchmark: 25 % and 2.4 s a song.
  EXPECT_EQ(reprocess_note(1, 2), reprocess_note_text(1, 2, 25, 2.4));

  EXPECT_EQ(reembed_reply_text(0), "Every song already heard as much as this computer listens to. Nothing to re-embed.");
  EXPECT_EQ(reembed_reply_text(1200), "Re-embedding 1200 songs in the background. Stars move as each one is done.");
  EXPECT_EQ(reembed_reply_text(std::unexpected(base::Error("locked").context("store"))),
            "Re-embed all couldn't start: store: locked");
  EXPECT_EQ(norm_mode_index(1), 1);
  EXPECT_EQ(norm_mode_index(2), 2);
  EXPECT_EQ(norm_mode_index(3), 0);
  EXPECT_EQ(folder_entry_json({"/m", true}).dump(), R"({"path":"/m","gone":true})");
}

TEST(SettingsTexts, ListensCacheRecord) {
  const struct {
    const char* bytes;
    std::optional<Cache> want;
    const char* error;
  } cases[] = {
      {R"({"account":"a","keep":true,"known":false})", Cache{"a", true, std::nullopt, false, std::nullopt}, ""},
      {R"({"known":true,"notice_at":5,"x":[1],"account":"b","keep":false,"on_since":null} )" "\n",
       Cache{"b", false, std::nullopt, true, 5}, ""},
      {R"(["c", true, 7, true, null])", Cache{"c", true, 7, true, std::nullopt}, ""},
      {R"({"account":"a","keep":true})", std::nullopt, "missing field `known`"},
      {R"({"account":"a","keep":true,"known":true,"keep":false})", std::nullopt, "duplicate field `keep`"},
      {R"({"account":"a","keep":true,"known":true} {})", std::nullopt, ""},
      {R"(["c", true, 7, true])", std::nullopt, ""},
      {R"({"account":1,"keep":true,"known":true})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parse_listens_cache(c.bytes);
    if (c.want) {
      ASSERT_TRUE(got) << c.bytes << ": " << got.error().chain();
      EXPECT_EQ(*got, *c.want) << c.bytes;
    } else {
      ASSERT_FALSE(got) << c.bytes;
      if (*c.error) EXPECT_EQ(got.error().chain(), c.error);
    }
  }
}

}  // namespace
}  // namespace tolvar::core::settings

#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar::base {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsBrokenSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Bj\xC3\xB6rk", true},                 // two-byte
      {"\xE2\x82\xAC", true},                 // euro sign, three-byte
      {"\xF0\x9F\x8E\xB5", true},             // musical note, four-byte
      {"\xC3", false},                        // cut short
      {"\xC0\xAF", false},                    // overlong slash
      {"\xE0\x80\xAF", false},                // overlong, three-byte
      {"\xED\xA0\x80", false},                // surrogate
      {"\xF4\x90\x80\x80", false},            // above U+10FFFF
      {"\xFF", false},                        // never valid
      {"ok\x80tail", false},                  // stray continuation byte
      {std::string("nul\0inside", 10), true}, // NUL is a valid character
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tolvar::base

namespace tolvar::base {
namespace {

TEST(ToLowerFull, LowersTheWholeTextWithContext) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/Music/Song.FLAC", "/music/song.flac"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},     // final sigma only at the word's end
      {"ΣΑΣ ΣΑΣ.mp3", "σας σασ.mp3"},  // "." is case-ignorable, so "m" follows the word
      {"İstanbul", "i̇stanbul"},      // full mapping: dotted I keeps its dot
      {"Straße  A", "straße  a"},    // nothing but case changes
      {"bad\xFFz", "bad\xEF\xBF\xBDz"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(CapitaliseFirst, UpperCasesOnlyTheFirstCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"rock", "Rock"},
      {"hip hop", "Hip hop"},
      {"\xC3\x9F" "ass", "SSass"},            // ß has a two-letter upper case
      {"\xC3\xA9lectro", "\xC3\x89lectro"},  // é
      {"2 tone", "2 tone"},
      {"\xE9t\xE9", "\xEF\xBF\xBDt\xE9"},  // a stray byte reads as U+FFFD, the rest stays
  };
  for (const auto& c : cases) EXPECT_EQ(capitalise_first(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tolvar::base

#include "platform/tokenizer/tokenizer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/files.h"
#include "platform/tokenizer/test_tokenizer.h"

namespace tolvar::platform::tokenizer {
namespace {

using Ids = std::vector<std::int64_t>;
using testing::tiny_tokenizer;

Tokenizer parsed(const nlohmann::json& definition) {
  auto t = parse_tokenizer(definition.dump());
  EXPECT_TRUE(t) << t.error().chain();
  return std::move(t).value();
}

Ids x_pieces(std::size_t n) {
  Ids ids = {2, 58};  // [CLS], "x"
  ids.insert(ids.end(), n - 1, 84);  // "##x"
  ids.push_back(3);
  return ids;
}

// The expected ids were taken from the reference JavaScript tokenizer run on
// this same definition file.
constexpr char kControls[] = "a\0b\x07" "c\td\u00a0e\u200b" "f\ufeffg\vh\u0085i";

TEST(Tokenizer, SameIdsAsTheReferenceTokenizer) {
  const Tokenizer t = parsed(tiny_tokenizer());
  struct Case {
    std::string text;
    Ids ids;
  };
  const Case cases[] = {
      {"Hello, World!", {2, 5, 19, 6, 18, 3}},
      {"unbelievable", {2, 9, 10, 11, 3}},
      {"Café Naïve RÉSUMÉ", {2, 12, 13, 14, 3}},  // accents come off after lower-casing
      {"中国音楽", {2, 15, 16, 17, 1, 3}},         // each CJK character is a word
      // Controls and format characters go; every blank splits.
      {std::string(kControls, sizeof kControls - 1), {2, 35, 62, 63, 38, 39, 66, 67, 68, 69, 3}},
      {"ΟΔΟΣ", {2, 27, 30, 29, 32, 3}},  // a word-final sigma lower-cases to "ς"
      {"İstanbul", {2, 43, 79, 80, 61, 74, 62, 81, 72, 3}},
      {std::string(150, 'x'), {2, 1, 3}},  // longer than 100 characters: unknown
      {std::string(100, 'x'), x_pieces(100)},
      {"", {2, 3}},
      {"hello [MASK] world[SEP]", {2, 5, 4, 6, 3, 3}},  // special tokens in the text are kept whole
      {"don't stop—now (the songs)", {2, 38, 75, 74, 21, 54, 53, 80, 75, 76, 23, 48, 75, 83, 24, 8, 7, 79, 25, 3}},
      {"  spaced   out  ", {2, 53, 76, 61, 63, 65, 64, 49, 81, 80, 3}},
      {"hello\uE000world", {2, 5, 83, 75, 78, 72, 64, 3}},  // private use dropped
      {"ﬁne ①", {2, 1, 1, 3}},                              // compatibility forms aren't unfolded
  };
  for (const Case& c : cases) EXPECT_EQ(t.encode(c.text), c.ids) << c.text;
}

TEST(Tokenizer, LongTextsAndBytesThatArentUtf8) {
  const Tokenizer t = parsed(tiny_tokenizer());
  std::string words;
  for (int i = 0; i < 2000; ++i) words += i % 2 ? " world" : " hello";
  EXPECT_EQ(t.encode(words).size(), 2002u);  // no truncation of its own: every word and the two specials
  // A byte that isn't UTF-8 reads as U+FFFD, which cleaning drops.
  EXPECT_EQ(t.encode("he\xffllo"), (Ids{2, 5, 3}));
}

// The reference JavaScript tokenizer's ids for each text, run under node on
// the same definition file.
std::vector<Ids> reference_ids(const nlohmann::json& definition, const std::vector<std::string>& texts) {
  const auto dir = std::filesystem::temp_directory_path() / ("tolvar-oracle-" + std::to_string(::getpid()));
  test_support::write_file(dir / "tokenizer.json", definition.dump());
  test_support::write_file(dir / "texts.json", nlohmann::json(texts).dump());
  const std::string command = "node '" TOLVAR_TOKENIZER_ORACLE_SCRIPT "' '" TOLVAR_TOKENIZER_ORACLE_ENTRY "' '" +
                              (dir / "tokenizer.json").string() + "' '" + (dir / "texts.json").string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[65536];
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  std::filesystem::remove_all(dir);
  const auto parsed_out = nlohmann::json::parse(out, nullptr, false);
  EXPECT_TRUE(parsed_out.is_array()) << "the reference tokenizer gave: " << out.substr(0, 200);
  if (!parsed_out.is_array()) return {};
  return parsed_out.get<std::vector<Ids>>();
}

TEST(Tokenizer, SameIdsAsTheReferenceTokenizerRunNow) {
  std::string many_words;
  const char* words[] = {"Hello", "world,", "un-believable", "CAFÉ", "song!", "中国", "the", "ΟΔΟΣ", "naïve"};
  for (int i = 0; i < 2000; ++i) many_words += std::string(i ? " " : "") + words[i % std::size(words)];
  const std::vector<std::string> texts = {
      "Hello, World!",
      "Café Naïve RÉSUMÉ àéîõü Ångström",
      "中国音楽 and 中 国",
      "don't stop—now (the songs) ¿qué? «quotes» & more…",
      std::string(kControls, sizeof kControls - 1),
      "tab\there\r\nnew\x01" "line\x7f" "end\u2028x\u3000y",
      std::string(150, 'x'),
      std::string(100, 'x'),
      "",
      "   ",
      "hello [MASK] world[SEP] [CLS]",
      "İstanbul ΟΔΟΣ ﬁne ①",
      "hello\uE000world",
      many_words,
  };
  const auto expected = reference_ids(tiny_tokenizer(), texts);
  ASSERT_EQ(expected.size(), texts.size());
  const Tokenizer t = parsed(tiny_tokenizer());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(t.encode(texts[i]), expected[i]) << texts[i].substr(0, 80);
}

TEST(Tokenizer, TruncationAndPaddingFromTheFile) {
  struct Case {
    nlohmann::json truncation, padding;
    Ids ids;
  };
  const Case cases[] = {
      {{{"max_length", 6}, {"direction", "Right"}, {"strategy", "LongestFirst"}, {"stride", 0}},
       nullptr,
       {2, 5, 6, 7, 8, 3}},
      {{{"max_length", 6}, {"direction", "Left"}}, nullptr, {2, 8, 5, 6, 7, 3}},
      {{{"max_length", 1}}, nullptr, {2, 3}},  // shorter than the specials: only they remain
      {nullptr,
       {{"strategy", {{"Fixed", 12}}}, {"direction", "Right"}, {"pad_id", 0}, {"pad_token", "[PAD]"}},
       {2, 5, 6, 7, 8, 5, 6, 7, 3, 0, 0, 0}},
      {nullptr, {{"strategy", "BatchLongest"}, {"direction", "Left"}, {"pad_to_multiple_of", 4}, {"pad_id", 4}},
       {4, 4, 4, 2, 5, 6, 7, 8, 5, 6, 7, 3}},
      {{{"max_length", 8}}, {{"strategy", {{"Fixed", 10}}}, {"pad_id", 0}}, {2, 5, 6, 7, 8, 5, 6, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    auto definition = tiny_tokenizer();
    definition["truncation"] = c.truncation;
    definition["padding"] = c.padding;
    EXPECT_EQ(parsed(definition).encode("hello world song the hello world song"), c.ids)
        << c.truncation.dump() << " " << c.padding.dump();
  }
}

TEST(Tokenizer, BertProcessingAddsTheSameSpecials) {
  auto definition = tiny_tokenizer();
  definition["post_processor"] = {{"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}};
  EXPECT_EQ(parsed(definition).encode("Hello, World!"), (Ids{2, 5, 19, 6, 18, 3}));
  definition["post_processor"] = nullptr;
  EXPECT_EQ(parsed(definition).encode("Hello, World!"), (Ids{5, 19, 6, 18}));
}

TEST(Tokenizer, RefusesWhatItCantReadFaithfully) {
  struct Case {
    const char* key;
    nlohmann::json value;
    std::string error;
  };
  const Case cases[] = {
      {"normalizer", {{"type", "NFC"}}, "unsupported normalizer NFC"},
      {"pre_tokenizer", {{"type", "ByteLevel"}}, "unsupported pre-tokenizer ByteLevel"},
      {"post_processor", {{"type", "RobertaProcessing"}}, "unsupported post-processor RobertaProcessing"},
      {"padding", {{"strategy", {{"Fixed", 100000000}}}}, "padding to 100000000 is too long"},
      {"truncation", {{"max_length", 8}, {"direction", "Middle"}}, "unsupported truncation direction Middle"},
  };
  for (const Case& c : cases) {
    auto definition = tiny_tokenizer();
    definition[c.key] = c.value;
    auto t = parse_tokenizer(definition.dump());
    ASSERT_FALSE(t) << c.key;
    EXPECT_EQ(t.error().text(), c.error);
  }
  auto bpe = tiny_tokenizer();
  bpe["model"]["type"] = "BPE";
  ASSERT_FALSE(parse_tokenizer(bpe.dump()));
  EXPECT_EQ(parse_tokenizer(bpe.dump()).error().text(), "unsupported model BPE");

  auto no_unk = tiny_tokenizer();
  no_unk["model"]["unk_token"] = "<unk>";
  EXPECT_EQ(parse_tokenizer(no_unk.dump()).error().text(), "the unknown token <unk> isn't in the vocabulary");

  auto wrong_type = tiny_tokenizer();
  wrong_type["model"]["vocab"]["hello"] = "five";
  ASSERT_FALSE(parse_tokenizer(wrong_type.dump()));
  EXPECT_TRUE(parse_tokenizer(wrong_type.dump()).error().text().starts_with("malformed definition: "));

  EXPECT_FALSE(parse_tokenizer("{\"model\":"));
  EXPECT_FALSE(parse_tokenizer(std::string(100, '[') + std::string(100, ']')));
}

TEST(Tokenizer, LoadsFromAFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("tolvar-tok-" + std::to_string(::getpid()));
  test_support::write_file(dir / "tok.json", tiny_tokenizer().dump());
  auto t = load_tokenizer(dir / "tok.json");
  ASSERT_TRUE(t) << t.error().chain();
  EXPECT_EQ(t->encode("the song"), (Ids{2, 8, 7, 3}));
  auto missing = load_tokenizer(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvar::platform::tokenizer

#pragma once
// Test fixture: a tiny BERT WordPiece definition file of the same shape as
// the text model's (normaliser, pre-tokeniser, added special tokens, a
// template adding [CLS] and [SEP]), with a vocabulary small enough to read
// the expected ids off by hand: the specials 0–4, a few words, punctuation,
// a little Greek and CJK, then every letter alone (35–60) and as "##" piece
// (61–86).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvar::platform::tokenizer::testing {

inline std::vector<std::string> tiny_vocab() {
  std::vector<std::string> v = {"[PAD]", "[UNK]",   "[CLS]",   "[SEP]", "[MASK]", "hello", "world", "song", "the",
                                "un",    "##believ", "##able", "cafe",  "naive",  "resume", "中",   "国",   "音",
                                "!",     ",",        ".",      "'",     "-",      "—",      "(",    ")",    "&",
                                "ο",     "δ",        "##ο",    "##δ",   "##σ",    "##ς",    "##s",  "##ing"};
  for (char c = 'a'; c <= 'z'; ++c) v.push_back(std::string(1, c));
  for (char c = 'a'; c <= 'z'; ++c) v.push_back("##" + std::string(1, c));
  return v;
}

inline nlohmann::json tiny_tokenizer() {
  nlohmann::json vocab = nlohmann::json::object();
  const auto words = tiny_vocab();
  for (std::size_t i = 0; i < words.size(); ++i) vocab[words[i]] = i;
  nlohmann::json added = nlohmann::json::array();
  int id = 0;
  for (const char* special : {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"}) {
    added.push_back({{"id", id++}, {"content", special}, {"single_word", false}, {"lstrip", false},
                     {"rstrip", false}, {"normalized", false}, {"special", true}});
  }
  return {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer",
       {{"type", "BertNormalizer"},
        {"clean_text", true},
        {"handle_chinese_chars", true},
        {"strip_accents", nullptr},
        {"lowercase", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single",
         {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}}},
        {"pair", nlohmann::json::array()},
        {"special_tokens",
         {{"[CLS]", {{"id", "[CLS]"}, {"ids", {2}}, {"tokens", {"[CLS]"}}}},
          {"[SEP]", {{"id", "[SEP]"}, {"ids", {3}}, {"tokens", {"[SEP]"}}}}}}}},
      {"decoder", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}}},
      {"model",
       {{"type", "WordPiece"},
        {"unk_token", "[UNK]"},
        {"continuing_subword_prefix", "##"},
        {"max_input_chars_per_word", 100},
        {"vocab", vocab}}},
  };
}

}  // namespace tolvar::platform::tokenizer::testing

#pragma once
// Our own reader of a tokenizer definition file (tokenizer.json) of the BERT
// WordPiece kind, the only kind the text model uses: its normaliser, its
// pre-tokeniser, the WordPiece vocabulary, the special tokens its
// post-processor adds, and the truncation and padding the file configures.
// Any other component is refused when the file is parsed, so a file we can't
// read faithfully never gives silently different ids.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvar::platform::tokenizer {

// Definition files are well under a megabyte; anything larger isn't one.
inline constexpr std::size_t kMaxTokenizerBytes = 64u << 20;

class Tokenizer {
 public:
  struct Impl;
  explicit Tokenizer(std::shared_ptr<const Impl> impl);

  // The ids of `text` as one sequence with the special tokens added.
  // Bytes that aren't UTF-8 read as U+FFFD.
  std::vector<std::int64_t> encode(std::string_view text) const;

 private:
  std::shared_ptr<const Impl> impl_;
};

// Errors: "unsupported {}" naming a component this reader doesn't know,
// otherwise what was wrong with the definition.
base::Result<Tokenizer> parse_tokenizer(std::string_view json);

// Reads the file whole (capped) and parses it. Errors carry the system's
// reason for a file that can't be read.
base::Result<Tokenizer> load_tokenizer(const std::filesystem::path& file);

}  // namespace tolvar::platform::tokenizer

#include "platform/tokenizer/tokenizer.h"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/json_read.h"
#include "base/text.h"
#include "base/whole_file.h"

namespace tolvar::platform::tokenizer {

using base::Result;
using nlohmann::json;

namespace {

// A padded length this large is no text model's input; refusing it keeps a
// damaged file from making every encoding enormous.
constexpr std::int64_t kMaxPaddedLength = 1 << 16;

struct Normalizer {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool lowercase = true;
  std::optional<bool> strip_accents;
};

struct AddedToken {
  std::string content;
  std::int64_t id = 0;
};

enum class Side { Right, Left };

struct Truncation {
  std::size_t max_length = 0;
  Side direction = Side::Right;
};

struct Padding {
  std::optional<std::size_t> fixed;  // none: as long as the longest of the batch (the text itself)
  std::size_t multiple_of = 0;
  Side direction = Side::Right;
  std::int64_t pad_id = 0;
};

}  // namespace

struct Tokenizer::Impl {
  std::optional<Normalizer> normalizer;
  bool bert_pre_tokenizer = false;
  std::unordered_map<std::string, std::int64_t> vocab;
  std::int64_t unk_id = 0;
  std::string prefix = "##";
  std::size_t max_input_chars_per_word = 100;
  // The special-token ids before and after the sequence.
  std::vector<std::int64_t> before, after;
  // Longest first, so the longest of two tokens starting at one place wins.
  std::vector<AddedToken> added;
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;
};

namespace {

// Whitespace as the pre-tokeniser sees it.
bool is_blank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_control(char32_t c) {
  if (c == U'\t' || c == U'\n' || c == U'\r') return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_PRIVATE_USE_CHAR || type == U_SURROGATE;
}

bool is_punctuation(char32_t c) {
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
    return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Decomposed, with the non-spacing marks (the accents) dropped.
std::string strip_accents(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) != U_NON_SPACING_MARK) base::append_char(out, static_cast<char32_t>(c));
  }
  return out;
}

std::string normalize(const Normalizer& n, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_char(text, i);
    if (n.clean_text) {
      if (c == 0 || c == 0xFFFD || is_control(c)) continue;
      if (is_blank(c)) {
        out.push_back(' ');
        continue;
      }
    }
    if (n.handle_chinese_chars && is_chinese_char(c)) {
      out.push_back(' ');
      base::append_char(out, c);
      out.push_back(' ');
      continue;
    }
    base::append_char(out, c);
  }
  // Lower-casing implies taking the accents off unless the file says not to.
  if (n.lowercase) {
    out = base::to_lower_full(out);
    if (n.strip_accents.value_or(true)) out = strip_accents(out);
  } else if (n.strip_accents.value_or(false)) {
    out = strip_accents(out);
  }
  return out;
}

// Words: runs of characters that are neither blank nor punctuation, and each
// punctuation character on its own. Without the pre-tokeniser, blanks alone split.
std::vector<std::string_view> pre_tokenize(std::string_view text, bool bert) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = base::next_char(text, i);
    const bool blank = is_blank(c);
    const bool punct = bert && !blank && is_punctuation(c);
    if (blank || punct) {
      if (in_word) words.push_back(text.substr(start, at - start));
      in_word = false;
      if (punct) words.push_back(text.substr(at, i - at));
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

void word_pieces(const Tokenizer::Impl& t, std::string_view word, std::vector<std::int64_t>& out) {
  std::vector<std::size_t> bounds;  // byte offset of each character, then the end
  for (std::size_t i = 0; i < word.size();) {
    bounds.push_back(i);
    base::next_char(word, i);
  }
  const std::size_t chars = bounds.size();
  bounds.push_back(word.size());
  if (chars > t.max_input_chars_per_word) {
    out.push_back(t.unk_id);
    return;
  }
  std::vector<std::int64_t> pieces;
  std::string key;
  for (std::size_t start = 0; start < chars;) {
    std::optional<std::int64_t> found;
    std::size_t end = chars;
    for (; end > start; --end) {
      key.clear();
      if (start > 0) key = t.prefix;
      key.append(word.substr(bounds[start], bounds[end] - bounds[start]));
      if (auto it = t.vocab.find(key); it != t.vocab.end()) {
        found = it->second;
        break;
      }
    }
    if (!found) {
      out.push_back(t.unk_id);
      return;
    }
    pieces.push_back(*found);
    start = end;
  }
  out.insert(out.end(), pieces.begin(), pieces.end());
}

void encode_plain(const Tokenizer::Impl& t, std::string_view text, std::vector<std::int64_t>& out) {
  std::string normalized = t.normalizer ? normalize(*t.normalizer, text) : std::string(text);
  for (std::string_view word : pre_tokenize(normalized, t.bert_pre_tokenizer)) word_pieces(t, word, out);
}

// ---- parsing

Result<Side> parse_side(const json& v, std::string_view what) {
  if (v.is_null()) return Side::Right;
  const std::string s = v.get<std::string>();
  if (s == "Right") return Side::Right;
  if (s == "Left") return Side::Left;
  return base::fail(fmt::format("unsupported {} direction {}", what, s));
}

std::string type_of(const json& v) {
  auto it = v.find("type");
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string("(no type)");
}

Result<std::vector<std::int64_t>> special_ids(const json& specials, const std::string& name) {
  auto it = specials.find(name);
  if (it == specials.end()) return base::fail(fmt::format("the special token {} isn't defined", name));
  return it->at("ids").get<std::vector<std::int64_t>>();
}

Result<void> parse_post_processor(const json& p, Tokenizer::Impl& t) {
  if (p.is_null()) return {};
  const std::string type = type_of(p);
  if (type == "BertProcessing") {
    t.before = {p.at("cls").at(1).get<std::int64_t>()};
    t.after = {p.at("sep").at(1).get<std::int64_t>()};
    return {};
  }
  if (type != "TemplateProcessing") return base::fail(fmt::format("unsupported post-processor {}", type));
  const json& specials = p.at("special_tokens");
  bool seen_sequence = false;
  for (const json& piece : p.at("single")) {
    if (auto s = piece.find("SpecialToken"); s != piece.end()) {
      const auto ids = TRY(special_ids(specials, s->at("id").get<std::string>()));
      auto& side = seen_sequence ? t.after : t.before;
      side.insert(side.end(), ids.begin(), ids.end());
    } else if (auto q = piece.find("Sequence"); q != piece.end()) {
      if (seen_sequence || q->at("id").get<std::string>() != "A")
        return base::fail("unsupported template for a single sequence");
      seen_sequence = true;
    } else {
      return base::fail(fmt::format("unsupported template piece {}", piece.dump()));
    }
  }
  if (!seen_sequence) return base::fail("unsupported template without the sequence");
  return {};
}

Result<void> parse_model(const json& m, Tokenizer::Impl& t) {
  const std::string type = type_of(m);
  if (type != "WordPiece") return base::fail(fmt::format("unsupported model {}", type));
  for (const auto& [token, id] : m.at("vocab").items()) t.vocab.emplace(token, id.get<std::int64_t>());
  const std::string unk = m.at("unk_token").get<std::string>();
  auto it = t.vocab.find(unk);
  if (it == t.vocab.end()) return base::fail(fmt::format("the unknown token {} isn't in the vocabulary", unk));
  t.unk_id = it->second;
  if (auto p = m.find("continuing_subword_prefix"); p != m.end() && !p->is_null()) t.prefix = p->get<std::string>();
  if (auto n = m.find("max_input_chars_per_word"); n != m.end() && !n->is_null())
    t.max_input_chars_per_word = n->get<std::size_t>();
  return {};
}

Result<Tokenizer::Impl> parse_definition(const json& root) {
  if (!root.is_object()) return base::fail("the definition isn't an object");
  Tokenizer::Impl t;

  if (auto n = root.find("normalizer"); n != root.end() && !n->is_null()) {
    const std::string type = type_of(*n);
    if (type != "BertNormalizer") return base::fail(fmt::format("unsupported normalizer {}", type));
    Normalizer norm;
    norm.clean_text = n->value("clean_text", true);
    norm.handle_chinese_chars = n->value("handle_chinese_chars", true);
    norm.lowercase = n->value("lowercase", true);
    if (auto s = n->find("strip_accents"); s != n->end() && !s->is_null()) norm.strip_accents = s->get<bool>();
    t.normalizer = norm;
  }
  if (auto p = root.find("pre_tokenizer"); p != root.end() && !p->is_null()) {
    const std::string type = type_of(*p);
    if (type != "BertPreTokenizer") return base::fail(fmt::format("unsupported pre-tokenizer {}", type));
    t.bert_pre_tokenizer = true;
  }
  TRY(parse_model(root.at("model"), t));
  if (auto p = root.find("post_processor"); p != root.end()) TRY(parse_post_processor(*p, t));

  if (auto a = root.find("added_tokens"); a != root.end() && !a->is_null()) {
    for (const json& tok : *a) {
      // Tokens matched with blanks around them or only as whole words are
      // another kind of file; none of ours has them.
      for (const char* flag : {"single_word", "lstrip", "rstrip"}) {
        if (tok.value(flag, false)) return base::fail(fmt::format("unsupported added token option {}", flag));
      }
      AddedToken added{tok.at("content").get<std::string>(), tok.at("id").get<std::int64_t>()};
      if (!added.content.empty()) t.added.push_back(std::move(added));
    }
    std::stable_sort(t.added.begin(), t.added.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  }

  if (auto tr = root.find("truncation"); tr != root.end() && !tr->is_null()) {
    Truncation trunc;
    trunc.max_length = tr->at("max_length").get<std::size_t>();
    trunc.direction = TRY(parse_side(tr->value("direction", json()), "truncation"));
    t.truncation = trunc;
  }
  if (auto pd = root.find("padding"); pd != root.end() && !pd->is_null()) {
    Padding pad;
    const json& strategy = pd->at("strategy");
    if (strategy.is_object() && strategy.contains("Fixed")) {
      const auto fixed = strategy.at("Fixed").get<std::int64_t>();
      if (fixed < 0 || fixed > kMaxPaddedLength) return base::fail(fmt::format("padding to {} is too long", fixed));
      pad.fixed = static_cast<std::size_t>(fixed);
    } else if (!(strategy.is_string() && strategy.get<std::string>() == "BatchLongest")) {
      return base::fail(fmt::format("unsupported padding {}", strategy.dump()));
    }
    if (auto m = pd->find("pad_to_multiple_of"); m != pd->end() && !m->is_null()) {
      const auto multiple = m->get<std::int64_t>();
      if (multiple < 0 || multiple > kMaxPaddedLength)
        return base::fail(fmt::format("padding to a multiple of {} is too long", multiple));
      pad.multiple_of = static_cast<std::size_t>(multiple);
    }
    pad.direction = TRY(parse_side(pd->value("direction", json()), "padding"));
    pad.pad_id = pd->value("pad_id", std::int64_t{0});
    t.padding = pad;
  }
  return t;
}

}  // namespace

Tokenizer::Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::vector<std::int64_t> Tokenizer::encode(std::string_view text) const {
  const Impl& t = *impl_;
  std::vector<std::int64_t> ids;
  // Added tokens are found in the text as given, before anything is
  // normalised: the leftmost, and of those the longest.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size();) {
    const AddedToken* hit = nullptr;
    for (const AddedToken& a : t.added) {
      if (text.compare(i, a.content.size(), a.content) == 0) {
        hit = &a;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    encode_plain(t, text.substr(plain_from, i - plain_from), ids);
    ids.push_back(hit->id);
    i += hit->content.size();
    plain_from = i;
  }
  encode_plain(t, text.substr(plain_from), ids);

  if (t.truncation) {
    const std::size_t specials = t.before.size() + t.after.size();
    const std::size_t keep = t.truncation->max_length > specials ? t.truncation->max_length - specials : 0;
    if (ids.size() > keep) {
      if (t.truncation->direction == Side::Right) ids.resize(keep);
      else ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(keep));
    }
  }
  std::vector<std::int64_t> out;
  out.reserve(t.before.size() + ids.size() + t.after.size());
  out.insert(out.end(), t.before.begin(), t.before.end());
  out.insert(out.end(), ids.begin(), ids.end());
  out.insert(out.end(), t.after.begin(), t.after.end());

  if (t.padding) {
    std::size_t target = t.padding->fixed.value_or(out.size());
    if (const std::size_t m = t.padding->multiple_of; m > 0 && target % m != 0) target += m - target % m;
    if (out.size() < target) {
      const auto at = t.padding->direction == Side::Right ? out.end() : out.begin();
      out.insert(at, target - out.size(), t.padding->pad_id);
    }
  }
  return out;
}

Result<Tokenizer> parse_tokenizer(std::string_view text) {
  const auto root = TRY(base::read_json(text, {.max_bytes = kMaxTokenizerBytes, .max_depth = 64}));
  try {
    auto impl = TRY(parse_definition(root));
    return Tokenizer(std::make_shared<const Tokenizer::Impl>(std::move(impl)));
  } catch (const std::exception& e) {
    return base::fail(fmt::format("malformed definition: {}", e.what()));
  }
}

Result<Tokenizer> load_tokenizer(const std::filesystem::path& file) {
  const std::string text = TRY(base::read_whole_file(file, kMaxTokenizerBytes));
  return parse_tokenizer(text);
}

}  // namespace tolvar::platform::tokenizer

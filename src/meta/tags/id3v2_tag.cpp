#include "meta/tags/id3v2_tag.h"

#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include <array>
#include <cstdint>
#include <utility>

#include "meta/tags/id3_bytes.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {
namespace {

bool is_text_frame(std::string_view id) { return !id.empty() && id[0] == 'T' && id != "TXXX"; }
bool is_people_list(std::string_view id) { return id == "TIPL" || id == "TMCL" || id == "IPLS"; }
bool is_url_frame(std::string_view id) { return !id.empty() && id[0] == 'W' && id != "WXXX"; }

// ID3v2.2's three-letter IDs and their ID3v2.3 names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 55> kV22Ids{{
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TLA", "TLAN"}, {"TCO", "TCON"}, {"TAL", "TALB"},
    {"TPA", "TPOS"}, {"TRK", "TRCK"}, {"TRC", "TSRC"}, {"TYE", "TYER"}, {"TDA", "TDAT"}, {"TIM", "TIME"},
    {"TRD", "TRDA"}, {"TMT", "TMED"}, {"TFT", "TFLT"}, {"TBP", "TBPM"}, {"TCR", "TCOP"}, {"TPB", "TPUB"},
    {"TEN", "TENC"}, {"TSS", "TSSE"}, {"TOF", "TOFN"}, {"TLE", "TLEN"}, {"TSI", "TSIZ"}, {"TDY", "TDLY"},
    {"TKE", "TKEY"}, {"TOT", "TOAL"}, {"TOA", "TOPE"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TXX", "TXXX"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
    {"WXX", "WXXX"}, {"IPL", "IPLS"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"UFI", "UFID"}, {"TCP", "TCMP"},
    {"TST", "TSOT"}, {"TSA", "TSOA"}, {"TSP", "TSOP"}, {"TS2", "TSO2"}, {"TSC", "TSOC"}, {"GP1", "GRP1"},
    {"MVN", "MVNM"},
}};

std::string v23_id(std::string_view v22) {
  for (auto [old_id, new_id] : kV22Ids) {
    if (old_id == v22) return std::string(new_id);
  }
  return std::string(v22);
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 text as UTF-8; a byte-order mark decides the order, else `big`.
std::string utf16_to_utf8(std::string_view b, bool big) {
  std::size_t i = 0;
  if (b.size() >= 2) {
    auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
    if (b0 == 0xFF && b1 == 0xFE) { big = false; i = 2; }
    else if (b0 == 0xFE && b1 == 0xFF) { big = true; i = 2; }
  }
  auto unit = [&](std::size_t at) -> std::uint32_t {
    auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
    return big ? (x << 8 | y) : (y << 8 | x);
  };
  std::string out;
  for (; i + 1 < b.size(); i += 2) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      std::uint32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    put_utf8(out, u);
  }
  return out;
}

std::string decode(std::string_view b, unsigned encoding) {
  switch (encoding) {
    case 0: return latin1_to_utf8(b);
    case 1: return utf16_to_utf8(b, false);
    case 2: return utf16_to_utf8(b, true);
    default: return std::string(b);
  }
}

// Splits encoded text at its terminators (one zero byte, or a zero pair on a
// two-byte boundary for UTF-16). A trailing terminator makes no empty value.
std::vector<std::string> decode_list(std::string_view b, unsigned encoding) {
  std::vector<std::string> out;
  const bool wide = encoding == 1 || encoding == 2;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < b.size()) {
    bool term = wide ? (i + 1 < b.size() && b[i] == '\0' && b[i + 1] == '\0') : b[i] == '\0';
    if (term) {
      out.push_back(decode(b.substr(start, i - start), encoding));
      i += wide ? 2 : 1;
      start = i;
    } else {
      i += wide ? 2 : 1;
    }
  }
  if (start < b.size()) out.push_back(decode(b.substr(start), encoding));
  return out;
}

// The first terminated string and the offset just past its terminator.
std::pair<std::string, std::size_t> decode_first(std::string_view b, unsigned encoding) {
  const bool wide = encoding == 1 || encoding == 2;
  for (std::size_t i = 0; i < b.size(); i += wide ? 2 : 1) {
    if (wide ? (i + 1 < b.size() && b[i] == '\0' && b[i + 1] == '\0') : b[i] == '\0') {
      return {decode(b.substr(0, i), encoding), i + (wide ? 2 : 1)};
    }
  }
  return {decode(b, encoding), b.size()};
}

std::vector<std::string> frame_fields(std::string_view id, std::string_view data) {
  std::vector<std::string> fields;
  if (id == "TXXX" || id == "WXXX") {
    if (data.empty()) return fields;
    unsigned enc = static_cast<unsigned char>(data[0]);
    auto [desc, next] = decode_first(data.substr(1), enc);
    fields.push_back(std::move(desc));
    std::string_view rest = data.substr(1 + next);
    if (id == "WXXX") {
      fields.push_back(decode(rest.substr(0, rest.find('\0')), 0));
    } else {
      for (auto& v : decode_list(rest, enc)) fields.push_back(std::move(v));
    }
  } else if (id == "COMM" || id == "USLT") {
    if (data.size() < 4) return fields;
    unsigned enc = static_cast<unsigned char>(data[0]);
    auto [desc, next] = decode_first(data.substr(4), enc);
    fields.push_back(std::move(desc));
    auto text = decode_list(data.substr(4 + next), enc);
    fields.push_back(text.empty() ? std::string() : std::move(text.front()));
  } else if (id == "UFID") {
    auto nul = data.find('\0');
    if (nul == std::string_view::npos) return fields;
    fields.push_back(latin1_to_utf8(data.substr(0, nul)));
    fields.emplace_back(data.substr(nul + 1));
  } else if (is_url_frame(id)) {
    fields.push_back(latin1_to_utf8(data.substr(0, data.find('\0'))));
  } else if (!id.empty() && (id[0] == 'T' || id == "IPLS")) {
    if (data.empty()) return fields;
    fields = decode_list(data.substr(1), static_cast<unsigned char>(data[0]));
  }
  return fields;
}

std::string undo_unsync(std::string_view b) {
  std::string out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\0' && i > 0 && static_cast<unsigned char>(b[i - 1]) == 0xFF) continue;
    out.push_back(b[i]);
  }
  return out;
}

bool valid_id(std::string_view id) {
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A genre given as an ID3v1 number, "(17)" or "(17)Rock", as its name.
std::string genre_name(const std::string& v) {
  std::string_view s = v;
  if (s.size() > 2 && s[0] == '(') {
    auto close = s.find(')');
    if (close != std::string_view::npos && close > 1) {
      std::string_view after = s.substr(close + 1);
      if (!after.empty()) return std::string(after);
      s = s.substr(1, close - 1);
    }
  }
  if (s.empty() || s.size() > 3) return v;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return v;
    n = n * 10 + (c - '0');
  }
  auto name = TagLib::ID3v1::genre(n);
  return name.isEmpty() ? v : utf8(name);
}

}  // namespace

std::optional<Id3v2Tag> parse_stored_id3v2(std::string_view bytes) {
  if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") return std::nullopt;
  const int major = static_cast<unsigned char>(bytes[3]);
  if (major < 2 || major > 4) return std::nullopt;
  const unsigned flags = static_cast<unsigned char>(bytes[5]);
  const std::size_t end = std::min<std::size_t>(std::size_t{synchsafe_at(bytes, 6)} + 10, bytes.size());
  std::string body(bytes.substr(10, end - 10));
  if (major < 4 && (flags & 0x80)) body = undo_unsync(body);
  // ID3v2.2's bit 6 is whole-tag compression, which nothing writes.
  if (major == 2 && (flags & 0x40)) return Id3v2Tag{major, {}};
  std::size_t pos = 0;
  if (major > 2 && (flags & 0x40) && body.size() >= 4) {
    std::uint64_t ext = major == 3 ? std::uint64_t{big_endian_at(body, 0)} + 4 : synchsafe_at(body, 0);
    pos = static_cast<std::size_t>(std::min<std::uint64_t>(ext, body.size()));
  }

  Id3v2Tag tag{major, {}};
  const std::size_t header = major == 2 ? 6 : 10;
  const std::size_t id_len = major == 2 ? 3 : 4;
  while (pos + header <= body.size()) {
    std::string_view id(body.data() + pos, id_len);
    if (!valid_id(id)) break;  // padding or damage: nothing sensible follows
    std::uint64_t size;
    if (major == 2) {
      size = (std::uint64_t{static_cast<unsigned char>(body[pos + 3])} << 16) |
             (std::uint64_t{static_cast<unsigned char>(body[pos + 4])} << 8) | static_cast<unsigned char>(body[pos + 5]);
    } else if (major == 3) {
      size = big_endian_at(body, pos + 4);
    } else {
      size = synchsafe_at(body, pos + 4);
    }
    const std::size_t d = pos + header;
    if (d + size > body.size()) break;
    std::string_view data(body.data() + d, static_cast<std::size_t>(size));
    pos = d + static_cast<std::size_t>(size);

    std::string frame_id = major == 2 ? v23_id(id) : std::string(id);
    std::string unsynced;
    bool skip = false;
    if (major == 3) {
      const unsigned fmt = static_cast<unsigned char>(body[d - 1]);
      if (fmt & 0xC0) skip = true;  // compressed or encrypted
      if (!skip && (fmt & 0x20)) data = data.substr(std::min<std::size_t>(1, data.size()));
    } else if (major == 4) {
      const unsigned fmt = static_cast<unsigned char>(body[d - 1]);
      if (fmt & 0x0C) skip = true;
      if (!skip && (fmt & 0x40)) data = data.substr(std::min<std::size_t>(1, data.size()));
      if (!skip && (fmt & 0x01)) data = data.substr(std::min<std::size_t>(4, data.size()));
      if (!skip && (fmt & 0x02)) {
        unsynced = undo_unsync(data);
        data = unsynced;
      }
    }
    if (skip) continue;
    auto fields = frame_fields(frame_id, data);
    tag.frames.push_back(Id3Frame{std::move(frame_id), std::move(fields)});
  }
  return tag;
}

Id3v2Tag from_taglib(const TagLib::ID3v2::Tag& tl) {
  Id3v2Tag tag;
  tag.major = tl.header() != nullptr ? static_cast<int>(tl.header()->majorVersion()) : 4;
  for (const TagLib::ID3v2::Frame* f : tl.frameList()) {
    Id3Frame frame;
    frame.id.assign(f->frameID().data(), f->frameID().size());
    if (auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(f)) {
      for (const auto& s : txxx->fieldList()) frame.fields.push_back(utf8(s));
    } else if (auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(f)) {
      for (const auto& s : text->fieldList()) frame.fields.push_back(utf8(s));
    } else if (auto* comm = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(f)) {
      frame.fields = {utf8(comm->description()), utf8(comm->text())};
    } else if (auto* uslt = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(f)) {
      frame.fields = {utf8(uslt->description()), utf8(uslt->text())};
    } else if (auto* wxxx = dynamic_cast<const TagLib::ID3v2::UserUrlLinkFrame*>(f)) {
      frame.fields = {utf8(wxxx->description()), utf8(wxxx->url())};
    } else if (auto* url = dynamic_cast<const TagLib::ID3v2::UrlLinkFrame*>(f)) {
      frame.fields = {utf8(url->url())};
    } else if (auto* ufid = dynamic_cast<const TagLib::ID3v2::UniqueFileIdentifierFrame*>(f)) {
      const auto id = ufid->identifier();
      frame.fields = {utf8(ufid->owner()), std::string(id.data(), id.size())};
    }
    tag.frames.push_back(std::move(frame));
  }
  return tag;
}

std::vector<FileTagItem> id3v2_items(const Id3v2Tag& tag) {
  std::vector<FileTagItem> items;
  auto add = [&](FieldKind kind, std::string value) {
    items.push_back(item_of_kind(kind, TagFormat::Id3v2, std::move(value)));
    // One publisher frame serves both kinds; the label is what we key on.
    if (kind == FieldKind::Publisher) items.back().key = "label";
  };

  for (const Id3Frame& f : tag.frames) {
    const std::string& id = f.id;
    if (is_people_list(id)) {
      for (std::size_t i = 0; i + 1 < f.fields.size(); i += 2) {
        if (auto kind = kind_for_id3_role(std::string(trim_ws(f.fields[i])))) add(*kind, f.fields[i + 1]);
      }
    } else if (id == "TXXX") {
      if (f.fields.empty()) continue;
      if (auto kind = kind_for_id3_user_text(trim_ws(f.fields[0]))) {
        for (std::size_t i = 1; i < f.fields.size(); ++i) add(*kind, f.fields[i]);
      }
    } else if (is_text_frame(id)) {
      if (auto kind = kind_for_id3_frame(id)) {
        for (const auto& v : f.fields) add(*kind, *kind == FieldKind::Genre ? genre_name(v) : v);
      }
    } else if (id == "COMM") {
      // Described comments are other programs' data (iTunNORM and the like).
      if (f.fields.size() == 2 && f.fields[0].empty()) add(FieldKind::Comment, f.fields[1]);
    } else if (id == "USLT") {
      if (f.fields.size() == 2) add(FieldKind::Lyrics, f.fields[1]);
    } else if (id == "UFID") {
      if (f.fields.size() == 2 && f.fields[0] == format_key(FieldKind::MusicBrainzRecordingId, TagFormat::Id3v2)) {
        add(FieldKind::MusicBrainzRecordingId, f.fields[1]);
      }
    } else if (is_url_frame(id)) {
      if (auto kind = kind_for_id3_frame(id); kind && !f.fields.empty()) add(*kind, f.fields[0]);
    }
  }

  for (const Id3Frame& f : tag.frames) {
    if (f.id == "TXXX") {
      if (f.fields.empty()) continue;
      std::string_view desc = trim_ws(f.fields[0]);
      if (desc.empty() || kind_for_id3_user_text(desc)) continue;
      for (std::size_t i = 1; i < f.fields.size(); ++i) items.push_back(item_from_key_value(desc, f.fields[i]));
    } else if (is_text_frame(f.id) && !is_people_list(f.id) && !kind_for_id3_frame(f.id)) {
      for (const auto& v : f.fields) items.push_back(item_from_key_value(f.id, v));
    }
  }
  return items;
}

}  // namespace tolvar::meta::tags

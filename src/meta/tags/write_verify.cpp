#include "meta/tags/write_verify.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "meta/tags/chunks.h"
#include "meta/tags/file_tags.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/id3v2_tag.h"
#include "meta/tags/taglib_glue.h"

namespace tolvar::meta::tags {

namespace fs = std::filesystem;

namespace {

using base::ascii_lower;

std::string frame_id_of(const TagLib::ID3v2::Frame& frame) {
  const TagLib::ByteVector id = frame.frameID();
  return std::string(id.data(), id.size());
}

// The ID3v2.4-only text frames and the TXXX descriptions version 2.3 gets
// them under.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kV24Moves{{
    {"TMOO", "MOOD"},
    {"TSOA", "ALBUMSORT"},
    {"TSOP", "ARTISTSORT"},
    {"TSOT", "TITLESORT"},
    {"TSST", "DISCSUBTITLE"},
    {"TDRL", "RELEASEDATE"},
    {"TDEN", "ENCODINGTIME"},
    {"TDTG", "TAGGINGTIME"},
    {"TPRO", "PRODUCEDNOTICE"},
}};

std::optional<std::string_view> v23_description(std::string_view id) {
  for (auto [from, desc] : kV24Moves) {
    if (from == id) return desc;
  }
  if (id == "TDRC") return "DATE";
  if (id == "TDOR") return "ORIGINALDATE";
  return std::nullopt;
}

// An ID3v2 timestamp: a year, then optionally "-MM", "-DD", "THH", ":MM" and
// ":SS", each in range; written back in the same form.
std::optional<std::string> parse_timestamp(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  if (!digits(0, 4)) return std::nullopt;
  std::size_t at = 4;
  constexpr std::array<std::pair<char, std::pair<int, int>>, 5> kParts{{
      {'-', {1, 12}}, {'-', {1, 31}}, {'T', {0, 23}}, {':', {0, 59}}, {':', {0, 59}}}};
  for (const auto& [sep, range] : kParts) {
    if (at == text.size()) break;
    if (text[at] != sep) return std::nullopt;
    auto v = digits(at + 1, 2);
    if (!v || *v < range.first || *v > range.second) return std::nullopt;
    at += 3;
  }
  if (at != text.size()) return std::nullopt;
  return std::string(text);
}

using base::ascii_iequal;

void put_user_text(TagLib::ID3v2::Tag& tag, std::string_view description, const TagLib::StringList& values) {
  const TagLib::String desc(std::string(description), TagLib::String::UTF8);
  TagLib::ID3v2::FrameList doomed;
  for (auto* f : tag.frameList("TXXX")) {
    auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
    if (txxx != nullptr && ascii_iequal(utf8(txxx->description()), description)) doomed.append(f);
  }
  for (auto* f : doomed) tag.removeFrame(f, true);
  tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(desc, values, TagLib::String::UTF8));
}

std::optional<std::string> raw_id3v2(const fs::path& path, AudioFormat format) {
  if (format == AudioFormat::Wav || format == AudioFormat::Aiff) {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return std::nullopt;
    auto size = file_size_of(f.get());
    if (!size) return std::nullopt;
    const ReadBytes read = read_from_file(f.get());
    auto list = list_chunks(read, *size);
    if (!list) return std::nullopt;
    return id3_chunk_bytes(read, *list);
  }
  return sniff_id3(path);
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

namespace {

}  // namespace

// ---- snapshots ----

namespace {

bool all_digits(std::string_view s, std::size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The same facts in the forms one tag format or version writes for another
// read as one: "3/12" as a number and a total, and a version 2.3 year with
// its "DDMM" day (TYER + TDAT) as the full date.
std::vector<TextPair> one_form(std::vector<TextPair> pairs) {
  std::vector<TextPair> out;
  for (auto& [key, value] : pairs) {
    const auto slash = value.find('/');
    if ((key == "tracknumber" || key == "discnumber") && slash != std::string::npos) {
      const std::string total(base::trim_white_space(std::string_view(value).substr(slash + 1)));
      const std::string number(base::trim_white_space(std::string_view(value).substr(0, slash)));
      if (!total.empty()) out.emplace_back(key == "tracknumber" ? "tracktotal" : "disctotal", total);
      if (!number.empty()) out.emplace_back(std::move(key), number);
      continue;
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  auto day = std::find_if(out.begin(), out.end(), [](const TextPair& p) { return p.first == "tdat" && all_digits(p.second, 4); });
  auto year = std::find_if(out.begin(), out.end(), [](const TextPair& p) { return p.first == "date" && all_digits(p.second, 4); });
  if (day != out.end() && year != out.end()) {
    year->second = fmt::format("{}-{}-{}", year->second, day->second.substr(2, 2), day->second.substr(0, 2));
    out.erase(day);
  }
  return out;
}

}  // namespace

std::vector<TextPair> snapshot_text(const std::vector<TextPair>& pairs, const std::vector<std::string>& excluded_keys) {
  std::vector<TextPair> found;
  for (const auto& [k, v] : pairs) {
    std::string key = base::to_lower_full(base::trim_white_space(k));
    if (key == "tyer") key = "date";
    if (key == "tory") key = "originaldate";
    const std::string_view value = base::trim_white_space(v);
    if (value.empty()) continue;
    found.emplace_back(std::move(key), std::string(value));
  }
  std::vector<TextPair> out;
  for (auto& pair : one_form(std::move(found))) {
    if (std::find(excluded_keys.begin(), excluded_keys.end(), pair.first) != excluded_keys.end()) continue;
    out.push_back(std::move(pair));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

base::Result<TagSnapshot> take_tag_snapshot(const fs::path& path, const std::vector<std::string>& excluded_keys) {
  TagSnapshot snap;
  snap.text = snapshot_text(read_file_tags(path, false, true).pairs, excluded_keys);
  auto open = TRY(open_tag_file(path));
  for (auto& view : block_views(open, path)) {
    for (auto& p : view.pictures) snap.pictures.push_back(std::move(p));
  }
  return snap;
}

std::optional<SnapshotDifference> compare_snapshots(const TagSnapshot& before, const TagSnapshot& after) {
  if (before == after) return std::nullopt;
  auto first_missing = [](const std::vector<TextPair>& from, const std::vector<TextPair>& in) -> std::optional<TextPair> {
    for (const auto& p : from) {
      if (!std::binary_search(in.begin(), in.end(), p)) return p;
    }
    return std::nullopt;
  };
  return SnapshotDifference{first_missing(before.text, after.text), first_missing(after.text, before.text)};
}

std::string describe_pair(const std::optional<TextPair>& pair) {
  if (!pair) return "None";
  return fmt::format("Some(({}, {}))", debug_quoted(pair->first), debug_quoted(pair->second));
}

// ---- versions ----

std::optional<std::uint8_t> peek_id3v2_version(const fs::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  char head[4];
  if (std::fread(head, 1, 4, f.get()) != 4) return std::nullopt;
  if (std::string_view(head, 3) != "ID3") return std::nullopt;
  return static_cast<std::uint8_t>(head[3]);
}

bool fit_id3v23(TagLib::ID3v2::Tag& tag) {
  for (const auto* f : tag.frameList()) {
    const std::string id = frame_id_of(*f);
    if (id == "ASPI" || id == "EQU2" || id == "RVA2" || id == "SEEK" || id == "SIGN") return false;
  }
  struct Moved {
    std::string id;
    TagLib::StringList text;
    TagLib::String::Type encoding;
  };
  std::vector<Moved> moves;
  std::vector<Moved> dates;
  for (const auto* f : tag.frameList()) {
    if (dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(f) != nullptr) continue;
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(f);
    if (text == nullptr) continue;
    const std::string id = frame_id_of(*f);
    if (id == "TDRC" || id == "TDOR") {
      dates.push_back(Moved{id, text->fieldList(), text->textEncoding()});
    } else if (std::any_of(kV24Moves.begin(), kV24Moves.end(), [&](const auto& m) { return m.first == id; })) {
      moves.push_back(Moved{id, text->fieldList(), text->textEncoding()});
    }
  }
  for (const auto& m : moves) {
    tag.removeFrames(TagLib::ByteVector(m.id.c_str(), 4));
    put_user_text(tag, *v23_description(m.id), m.text);
  }
  for (const auto& d : dates) {
    tag.removeFrames(TagLib::ByteVector(d.id.c_str(), 4));
    std::optional<std::string> stamp;
    if (d.text.size() == 1) stamp = parse_timestamp(base::trim_white_space(utf8(d.text.front())));
    if (stamp) {
      auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(d.id.c_str(), 4), d.encoding);
      frame->setText(TagLib::String(*stamp, TagLib::String::UTF8));
      tag.addFrame(frame);
    } else {
      put_user_text(tag, *v23_description(d.id), d.text);
    }
  }
  return true;
}

std::optional<std::string_view> v24_frame_for_user_text(std::string_view description) {
  for (auto [id, desc] : kV24Moves) {
    if (ascii_iequal(desc, description)) return id;
  }
  return std::nullopt;
}

Id3WritePlan id3v2_write_plan(const fs::path& path, TagLib::ID3v2::Tag* tag) {
  Id3WritePlan plan;
  const auto v = peek_id3v2_version(path);
  if (!v) return plan;
  plan.had_id3v2 = true;
  if (*v == 2 || *v == 3) {
    if (tag == nullptr || fit_id3v23(*tag)) {
      plan.as_v23 = true;
      plan.expected_version = 3;
    } else {
      plan.expected_version = 4;
    }
    return plan;
  }
  plan.expected_version = *v;
  return plan;
}

base::Result<void> check_id3_version(const fs::path& path, bool had_id3v2, std::uint8_t expected, const fs::path& shown) {
  if (!had_id3v2) return {};
  const auto v = peek_id3v2_version(path);
  if (v && *v == expected) return {};
  const std::string found = v ? fmt::format("Some({})", static_cast<unsigned>(*v)) : std::string("None");
  return base::fail(fmt::format("{}: ID3v2 version after write is {}, expected 2.{}", base::path_text(shown), found,
                                static_cast<unsigned>(expected)));
}

// ---- saving ----

base::Result<void> save_tags(const StagedWrite& staged, OpenTagFile file, const WriteOptions& options) {
  const auto version = options.id3v2_as_v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
  bool saved = false;
  TagLib::File& f = *file.file;
  switch (file.format) {
    case AudioFormat::Mpeg:
    case AudioFormat::Aac:
      // Only the ID3v2 tag: no ID3v1 tag is made, and the APE and ID3v1 tags
      // a file has stay as they are.
      saved = static_cast<TagLib::MPEG::File&>(f).save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, version,
                                                       TagLib::File::DoNotDuplicate);
      break;
    case AudioFormat::Wav:
      saved = static_cast<TagLib::RIFF::WAV::File&>(f).save(
          options.riff_info_too ? TagLib::RIFF::WAV::File::AllTags : TagLib::RIFF::WAV::File::ID3v2,
          TagLib::File::StripNone, version);
      break;
    case AudioFormat::Aiff: saved = static_cast<TagLib::RIFF::AIFF::File&>(f).save(version); break;
    case AudioFormat::Mp4:
      // The MP4 writer is the one part of the library known to give up
      // mid-way by throwing; that must not take the program with it.
      try {
        saved = f.save();
      } catch (const std::exception&) {
        return base::fail(fmt::format("couldn't write MP4 tags into {} (the tag library failed)",
                                      base::path_text(staged.shown())));
      } catch (...) {
        return base::fail(fmt::format("couldn't write MP4 tags into {} (the tag library failed)",
                                      base::path_text(staged.shown())));
      }
      break;
    default: saved = f.save(); break;
  }
  std::optional<base::Error> fault;
  if (file.write_fault) fault = file.write_fault();
  file = OpenTagFile();  // closes the handle
  if (fault) return std::unexpected(std::move(*fault));
  if (!saved) return base::fail("the tag library could not save the tags");
  return staged.flush();
}

// ---- frames kept ----

std::string frame_identity(std::string_view frame_id, std::string_view description) {
  if (frame_id == "TXXX") return "TXXX:" + ascii_lower(base::trim_white_space(description));
  if (frame_id == "TYER" || frame_id == "TDAT" || frame_id == "TIME") return "TDRC";
  if (frame_id == "TORY") return "TDOR";
  if (frame_id == "IPLS" || frame_id == "TMCL") return "TIPL";
  return std::string(frame_id);
}

void note_removed(FrameLedger* ledger, const TagLib::ID3v2::Frame& frame) {
  if (ledger == nullptr) return;
  std::string description;
  if (const auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(&frame)) {
    description = utf8(txxx->description());
  }
  ledger->insert(frame_identity(frame_id_of(frame), description));
}

std::optional<std::vector<std::string>> stored_id3v2_frames(const fs::path& path, AudioFormat format) {
  auto raw = raw_id3v2(path, format);
  if (!raw) return std::nullopt;
  auto tag = parse_stored_id3v2(*raw);
  if (!tag) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& f : tag->frames) {
    ids.push_back(frame_identity(f.id, f.id == "TXXX" && !f.fields.empty() ? std::string_view(f.fields[0]) : ""));
  }
  return ids;
}

base::Result<void> check_id3v2_frames_kept(const fs::path& shown, const std::vector<std::string>& before,
                                           const std::vector<std::string>& after, const FrameLedger& removed) {
  auto present = [&](const std::string& identity) {
    return std::find(after.begin(), after.end(), identity) != after.end();
  };
  for (const auto& identity : before) {
    if (removed.contains(identity) || present(identity)) continue;
    // A version 2.3 tag holds ID3v2.4-only frames as TXXX frames.
    if (auto desc = v23_description(identity); desc && present(frame_identity("TXXX", *desc))) continue;
    return base::fail(fmt::format("{}: the ID3v2 frame {} would be lost while writing tags", base::path_text(shown),
                                  identity));
  }
  return {};
}

}  // namespace tolvar::meta::tags

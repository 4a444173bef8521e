#include "meta/organize/name_writer.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <array>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "core/folders/write_guard.h"
#include "meta/tags/file_formats.h"
#include "meta/tags/file_tags.h"
#include "meta/tags/staged_write.h"
#include "meta/tags/tag_file.h"
#include "meta/tags/write_verify.h"
#include "meta/todo/file_names.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
using base::Result;
using tags::AudioFormat;

namespace {

struct FieldKeys {
  std::string_view message;
  std::vector<std::string_view> snapshot;
  std::string_view frame;
  std::vector<std::string_view> vorbis;
  std::string_view mp4;
  std::vector<std::string_view> riff;
};

const FieldKeys& keys_of(NameField f) {
  static const std::array<FieldKeys, 7> table = {{
      {"title", {"title"}, "TIT2", {"TITLE"}, "\251nam", {"INAM"}},
      {"artist", {"artist"}, "TPE1", {"ARTIST"}, "\251ART", {"IART"}},
      {"album", {"album"}, "TALB", {"ALBUM"}, "\251alb", {"IPRD"}},
      {"albumartist", {"albumartist"}, "TPE2", {"ALBUMARTIST"}, "aART", {}},
      {"tracknumber", {"tracknumber"}, "TRCK", {"TRACKNUMBER"}, "trkn", {"IPRT", "ITRK"}},
      {"genre", {"genre"}, "TCON", {"GENRE"}, "\251gen", {"IGNR"}},
      {"date", {"date", "year", "tdrc", "tyer", "\u00a9day", "icrd"}, "TDRC", {"DATE", "YEAR"}, "\251day", {"ICRD"}},
  }};
  return table[static_cast<std::size_t>(f)];
}

TagLib::String tl(std::string_view s) { return TagLib::String(std::string(s), TagLib::String::UTF8); }
// MP4 atom names are bytes ("\251nam"), which the tag library keeps as Latin-1.
TagLib::String atom(std::string_view s) { return TagLib::String(std::string(s), TagLib::String::Latin1); }
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }
std::string trimmed(std::string_view s) { return std::string(base::trim_white_space(s)); }
std::string_view first_part(std::string_view s) { return s.substr(0, s.find('\0')); }

std::vector<std::string_view> parts_of(std::string_view value) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const auto nul = value.find('\0', at);
    out.push_back(value.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
    if (nul == std::string_view::npos) return out;
    at = nul + 1;
  }
}

TagLib::StringList string_list(std::string_view value) {
  TagLib::StringList list;
  for (auto part : parts_of(value)) list.append(tl(part));
  return list;
}

void put_text_frame(TagLib::ID3v2::Tag& tag, std::string_view id, std::string_view value) {
  const TagLib::ByteVector frame_id(id.data(), static_cast<unsigned>(id.size()));
  tag.removeFrames(frame_id);
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(frame_id, TagLib::String::UTF8);
  frame->setText(string_list(value));
  tag.addFrame(frame);
}

bool holds_frame(const TagLib::ID3v2::Tag& tag, std::string_view id) {
  return !tag.frameListMap()[TagLib::ByteVector(id.data(), static_cast<unsigned>(id.size()))].isEmpty();
}

void write_id3v2_names(TagLib::ID3v2::Tag& tag, std::span<const NameChange> changes,
                       const std::optional<std::string>& total, bool read_as_v24) {
  for (const auto& c : changes) {
    switch (c.field) {
      case NameField::track_number: {
        std::string value = c.value;
        if (value.find('/') == std::string::npos && total && !trimmed(*total).empty()) {
          value = fmt::format("{}/{}", value, trimmed(*total));
        }
        put_text_frame(tag, "TRCK", value);
        break;
      }
      case NameField::date: {
        const bool has_tdrc = holds_frame(tag, "TDRC");
        const bool has_tyer = holds_frame(tag, "TYER");
        if (has_tyer || (!has_tdrc && !read_as_v24)) put_text_frame(tag, "TYER", c.value);
        if (has_tdrc || (!has_tyer && read_as_v24)) put_text_frame(tag, "TDRC", c.value);
        break;
      }
      default: put_text_frame(tag, keys_of(c.field).frame, c.value);
    }
  }
}

void write_vorbis_names(TagLib::Ogg::XiphComment& comments, std::span<const NameChange> changes) {
  for (const auto& c : changes) {
    const auto& keys = keys_of(c.field).vorbis;
    std::vector<std::string_view> targets;
    for (auto k : keys) {
      if (comments.contains(tl(k))) targets.push_back(k);
    }
    if (targets.empty()) targets.push_back(keys.front());
    for (auto k : targets) {
      comments.removeFields(tl(k));
      for (auto part : parts_of(c.value)) comments.addField(tl(k), tl(part), false);
    }
  }
}

std::optional<std::uint32_t> mp4_track_number(std::string_view value) {
  std::string_view s = base::trim_white_space(value.substr(0, value.find('/')));
  if (s.starts_with('+')) s.remove_prefix(1);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

Result<void> write_mp4_names(TagLib::MP4::Tag& mp4, std::span<const NameChange> changes) {
  for (const auto& c : changes) {
    switch (c.field) {
      case NameField::title: mp4.setTitle(tl(c.value)); break;
      case NameField::artist: mp4.setArtist(tl(c.value)); break;
      case NameField::album: mp4.setAlbum(tl(c.value)); break;
      case NameField::album_artist:
      case NameField::date: mp4.setItem(atom(keys_of(c.field).mp4), TagLib::StringList(tl(c.value))); break;
      case NameField::genre: mp4.setItem(atom(keys_of(c.field).mp4), string_list(c.value)); break;
      case NameField::track_number: {
        const auto n = mp4_track_number(c.value);
        if (!n) return base::fail("track number");
        const int total = mp4.contains("trkn") ? mp4.item("trkn").toIntPair().second : 0;
        mp4.setItem("trkn", TagLib::MP4::Item(static_cast<int>(*n), total));
        break;
      }
    }
  }
  return {};
}

TagLib::ByteVector bv(std::string_view s) { return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size())); }

std::optional<std::string> read_id3v2_name(NameField field, const TagLib::ID3v2::Tag* tag) {
  if (tag == nullptr) return std::nullopt;
  auto first_text = [&](std::string_view id) -> std::optional<std::string> {
    const auto& frames = tag->frameListMap()[bv(id)];
    if (frames.isEmpty()) return std::nullopt;
    return std::string(first_part(utf8(frames.front()->toString())));
  };
  std::optional<std::string> v;
  if (field == NameField::date) {
    v = first_text("TDRC");
    if (!v) v = first_text("TYER");
  } else {
    v = first_text(keys_of(field).frame);
  }
  if (!v) return std::nullopt;
  return trimmed(*v);
}

std::optional<std::string> riff_info_name(TagLib::RIFF::WAV::File& wav, NameField field) {
  if (!wav.hasInfoTag()) return std::nullopt;
  for (auto key : keys_of(field).riff) {
    const std::string v = utf8(wav.InfoTag()->fieldText(bv(key)));
    if (!v.empty()) return trimmed(v);
  }
  return std::nullopt;
}

Result<std::optional<std::string>> read_back_in(tags::OpenTagFile& open, NameField field) {
  switch (open.format) {
    case AudioFormat::Mpeg: return read_id3v2_name(field, tags::id3v2_tag_of(open, false));
    case AudioFormat::Flac:
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis: {
      auto* xiph = tags::xiph_of(open, false);
      if (xiph == nullptr) return std::nullopt;
      const auto map = xiph->fieldListMap();
      for (auto k : keys_of(field).vorbis) {
        auto it = map.find(tl(k));
        if (it != map.end() && !it->second.isEmpty()) return std::optional<std::string>(trimmed(utf8(it->second.front())));
      }
      return std::nullopt;
    }
    case AudioFormat::Mp4: {
      auto* mp4 = tags::mp4_tag_of(open);
      if (mp4 == nullptr) return std::nullopt;
      const TagLib::String key = atom(keys_of(field).mp4);
      if (!mp4->contains(key)) return std::nullopt;
      if (field == NameField::track_number) {
        return std::optional<std::string>(std::to_string(mp4->item(key).toIntPair().first));
      }
      const auto list = mp4->item(key).toStringList();
      if (list.isEmpty()) return std::nullopt;
      return std::optional<std::string>(trimmed(utf8(list.front())));
    }
    case AudioFormat::Wav:
    case AudioFormat::Aiff: {
      if (auto v = read_id3v2_name(field, tags::id3v2_tag_of(open, false))) return v;
      if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(open.file.get())) return riff_info_name(*wav, field);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

bool reads_back(NameField field, std::string_view wrote, const std::optional<std::string>& read) {
  switch (field) {
    case NameField::track_number: return track_number_of(wrote) == (read ? track_number_of(*read) : std::nullopt);
    case NameField::genre: return read && *read == trimmed(first_part(wrote));
    case NameField::date: return read && !read->empty() && trimmed(wrote).starts_with(*read);
    default: return read && *read == trimmed(wrote);
  }
}

std::string shown_option(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", tags::debug_quoted(*v)) : std::string("None");
}

bool supported(AudioFormat f) {
  switch (f) {
    case AudioFormat::Aiff:
    case AudioFormat::Flac:
    case AudioFormat::Mpeg:
    case AudioFormat::Mp4:
    case AudioFormat::OggOpus:
    case AudioFormat::OggVorbis:
    case AudioFormat::Wav: return true;
    default: return false;
  }
}

std::string_view format_shown(const fs::path& path) {
  const auto f = tags::format_for_extension(base::path_text(path.filename()));
  return f ? tags::format_name(*f) : std::string_view("unknown");
}

// The file's track total: its own total field, or the part after the slash
// of a "3/12" track number, which is how ID3v2 holds it.
std::optional<std::string> track_total_in(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (auto total = todo::find_track_total(pairs)) return total;
  for (const auto& [k, v] : pairs) {
    if (base::ascii_lower(k) != "tracknumber") continue;
    const auto slash = v.find('/');
    if (slash == std::string::npos) continue;
    std::string total = trimmed(std::string_view(v).substr(slash + 1));
    if (!total.empty()) return total;
  }
  return std::nullopt;
}

// What one writer does to the file in memory, and what it expects of the
// ID3v2 version afterwards.
struct Plan {
  tags::WriteOptions options;
  bool had_id3v2 = false;
  std::uint8_t expected = 0;
  bool check_version = true;
};

// The shared course of a name write or removal: snapshot, working copy,
// change, save, version check, snapshot, the caller's read-back, rename.
template <class Change, class ReadBack>
Result<void> change_names(const fs::path& path, const std::vector<std::string>& excluded, std::string_view verb,
                          std::string_view difference_words, Change&& change, ReadBack&& read_back) {
  const std::string shown = base::path_text(path);
  const tags::TagSnapshot before = TRY(tags::take_tag_snapshot(path, excluded));
  AudioFormat format;
  {
    auto probe = TRY(tags::open_tag_file(path));
    format = probe.format;
  }
  if (!supported(format)) {
    return base::fail(fmt::format("{}: {} {} files keeping their other tags isn't supported", shown, verb,
                                  format_shown(path)));
  }
  const auto v = tags::peek_id3v2_version(path);
  Plan plan;
  plan.options.riff_info_too = true;
  plan.had_id3v2 = v.has_value();
  plan.options.id3v2_as_v23 = v && (*v == 2 || *v == 3);
  plan.expected = plan.options.id3v2_as_v23 ? 3 : v.value_or(0);

  tags::FileTurn turn(path);
  auto staged = TRY(tags::StagedWrite::begin(turn, path));
  {
    tags::OpenTagFile file = TRY(staged.open(format));
    TRY(change(file, staged.staged(), plan));
    TRY(tags::save_tags(staged, std::move(file), plan.options));
  }
  const fs::path& work = staged.staged();
  if (plan.check_version) TRY(tags::check_id3_version(work, plan.had_id3v2, plan.expected, path));
  const tags::TagSnapshot after = TRY(tags::take_tag_snapshot(work, excluded));
  if (auto diff = tags::compare_snapshots(before, after)) {
    return base::fail(fmt::format("{}: other tags changed while {} (first lost {}, first new {})", shown,
                                  difference_words, tags::describe_pair(diff->first_lost),
                                  tags::describe_pair(diff->first_new)));
  }
  {
    auto reread = TRY(tags::open_tag_file(work));
    TRY(read_back(reread, work));
  }
  return staged.replace_original();
}

Result<void> refused(const fs::path& path) {
  if (auto refusal = core::folders::write_refusal(path)) return std::unexpected(core::folders::refusal_error(*refusal));
  return {};
}

// A tag read as version 2.2 or 2.3 (not added now) is written as 2.3 when
// it can be fitted to it.
void keep_v23_when_possible(TagLib::ID3v2::Tag& tag, bool added, Plan& plan) {
  const auto major = tag.header()->majorVersion();
  if (!added && (major == 2 || major == 3) && tags::fit_id3v23(tag)) plan.options.id3v2_as_v23 = true;
}

}  // namespace

std::string_view name_in_messages(NameField field) { return keys_of(field).message; }

std::optional<std::int64_t> track_number_of(std::string_view text) {
  std::string_view s = base::trim_white_space(text.substr(0, text.find('/')));
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -n : n;
}

Result<std::optional<std::string>> read_back_name(const fs::path& path, NameField field) {
  auto open = TRY(tags::open_tag_file(path));
  return read_back_in(open, field);
}

Result<void> write_names(const fs::path& path, const std::vector<NameChange>& changes) {
  TRY(refused(path));
  if (changes.empty()) return {};
  std::vector<std::string> excluded;
  bool writes_number = false;
  for (const auto& c : changes) {
    for (auto k : keys_of(c.field).snapshot) excluded.emplace_back(k);
    writes_number = writes_number || c.field == NameField::track_number;
  }
  if (writes_number) excluded.emplace_back("tracktotal");
  const auto record = tags::read_file_tags(path, false, true);
  const auto total = track_total_in(record.pairs);
  const std::string shown = base::path_text(path);

  auto change = [&](tags::OpenTagFile& file, const fs::path& work, Plan& plan) -> Result<void> {
    std::vector<NameChange> homeless;
    switch (file.format) {
      case AudioFormat::Mpeg: {
        const bool added = tags::id3v2_tag_of(file, false) == nullptr;
        auto* tag = tags::id3v2_tag_of(file, true);
        if (tag == nullptr) return base::fail("no ID3v2");
        write_id3v2_names(*tag, changes, total, added || tag->header()->majorVersion() == 4);
        const auto p = tags::id3v2_write_plan(work, tag);
        plan.options.id3v2_as_v23 = p.as_v23;
        plan.had_id3v2 = p.had_id3v2;
        plan.expected = p.expected_version;
        return {};
      }
      case AudioFormat::Flac:
      case AudioFormat::OggOpus:
      case AudioFormat::OggVorbis: {
        auto* xiph = tags::xiph_of(file, true);
        if (xiph == nullptr) return base::fail("no Vorbis comments");
        write_vorbis_names(*xiph, changes);
        return {};
      }
      case AudioFormat::Mp4: {
        auto* mp4 = tags::mp4_tag_of(file);
        if (mp4 == nullptr) return base::fail("no MP4 item list");
        return write_mp4_names(*mp4, changes);
      }
      case AudioFormat::Wav: {
        auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file.get());
        for (const auto& c : changes) {
          std::vector<std::string_view> held;
          if (wav != nullptr && wav->hasInfoTag()) {
            for (auto k : keys_of(c.field).riff) {
              if (!wav->InfoTag()->fieldText(bv(k)).isEmpty()) held.push_back(k);
            }
          }
          if (held.empty()) {
            homeless.push_back(c);
            continue;
          }
          if (c.field == NameField::genre) {
            std::size_t n = 0;
            for (auto part : parts_of(c.value)) n += trimmed(part).empty() ? 0 : 1;
            if (n > 1) {
              std::string shown_value;
              for (char ch : c.value) shown_value += ch == '\0' ? std::string(" + ") : std::string(1, ch);
              return base::fail(fmt::format("{}: the file's own genre is kept: a WAV's INFO genre holds one value, not {}",
                                            shown, tags::debug_quoted(shown_value)));
            }
          }
          for (auto k : held) wav->InfoTag()->setFieldText(bv(k), tl(first_part(c.value)));
        }
        break;
      }
      case AudioFormat::Aiff:
        // The AIFF text chunks the tag library doesn't write stay as they
        // are; names go into the file's ID3v2 tag.
        homeless.assign(changes.begin(), changes.end());
        break;
      default: return base::fail("unsupported");
    }
    // The ID3v2 tag of a WAV or AIFF file: the fields it holds already, and
    // those with no other place.
    auto* tag = tags::id3v2_tag_of(file, false);
    std::vector<NameChange> list;
    for (const auto& c : changes) {
      const bool held = tag != nullptr && (c.field == NameField::date ? holds_frame(*tag, "TDRC") || holds_frame(*tag, "TYER")
                                                                      : holds_frame(*tag, keys_of(c.field).frame));
      const bool without_place = std::ranges::find(homeless, c) != homeless.end();
      if (held || without_place) list.push_back(c);
    }
    if (list.empty()) return {};
    const bool added = tag == nullptr;
    tag = tags::id3v2_tag_of(file, true);
    if (tag == nullptr) return base::fail("no ID3v2");
    write_id3v2_names(*tag, list, total, added || tag->header()->majorVersion() == 4);
    keep_v23_when_possible(*tag, added, plan);
    return {};
  };

  auto read_back = [&](tags::OpenTagFile& file, const fs::path& work) -> Result<void> {
    for (const auto& c : changes) {
      const auto read = TRY(read_back_in(file, c.field));
      if (!reads_back(c.field, c.value, read)) {
        return base::fail(fmt::format("{}: {} reads back {}, wrote {}", shown, name_in_messages(c.field),
                                      shown_option(read), tags::debug_quoted(c.value)));
      }
    }
    if (writes_number && file.format != AudioFormat::Mp4 && total &&
        !track_total_in(tags::read_file_tags(work, false, true).pairs)) {
      return base::fail(fmt::format("{}: the track total was lost while writing the track number", shown));
    }
    return {};
  };
  return change_names(path, excluded, "writing names into", "writing names", change, read_back);
}

Result<void> remove_names(const fs::path& path, const std::vector<NameField>& fields) {
  TRY(refused(path));
  if (fields.empty()) return {};
  std::vector<std::string> excluded;
  for (auto f : fields) {
    for (auto k : keys_of(f).snapshot) excluded.emplace_back(k);
  }
  const std::string shown = base::path_text(path);

  auto remove_id3v2 = [&](TagLib::ID3v2::Tag& tag) {
    for (auto f : fields) {
      tag.removeFrames(bv(keys_of(f).frame));
      if (f == NameField::date) tag.removeFrames("TYER");
    }
  };
  auto change = [&](tags::OpenTagFile& file, const fs::path& work, Plan& plan) -> Result<void> {
    switch (file.format) {
      case AudioFormat::Mpeg: {
        auto* tag = tags::id3v2_tag_of(file, false);
        if (tag == nullptr) return {};
        remove_id3v2(*tag);
        const auto p = tags::id3v2_write_plan(work, tag);
        plan.options.id3v2_as_v23 = p.as_v23;
        plan.had_id3v2 = p.had_id3v2;
        plan.expected = p.expected_version;
        plan.check_version = !tag->frameList().isEmpty();
        return {};
      }
      case AudioFormat::Flac:
      case AudioFormat::OggOpus:
      case AudioFormat::OggVorbis: {
        if (auto* xiph = tags::xiph_of(file, false)) {
          for (auto f : fields) {
            for (auto k : keys_of(f).vorbis) xiph->removeFields(tl(k));
          }
        }
        return {};
      }
      case AudioFormat::Mp4: {
        auto* mp4 = tags::mp4_tag_of(file);
        if (mp4 == nullptr) return {};
        for (auto f : fields) {
          const TagLib::String key = atom(keys_of(f).mp4);
          if (f != NameField::track_number) {
            mp4->removeItem(key);
            continue;
          }
          const int total = mp4->contains(key) ? mp4->item(key).toIntPair().second : 0;
          mp4->removeItem(key);
          if (total != 0) mp4->setItem(key, TagLib::MP4::Item(0, total));
        }
        return {};
      }
      case AudioFormat::Wav:
      case AudioFormat::Aiff: {
        if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file.get()); wav && wav->hasInfoTag()) {
          for (auto f : fields) {
            for (auto k : keys_of(f).riff) wav->InfoTag()->removeField(bv(k));
          }
        }
        if (auto* tag = tags::id3v2_tag_of(file, false)) {
          remove_id3v2(*tag);
          keep_v23_when_possible(*tag, false, plan);
        }
        return {};
      }
      default: return base::fail("unsupported");
    }
  };
  auto read_back = [&](tags::OpenTagFile& file, const fs::path&) -> Result<void> {
    for (auto f : fields) {
      const auto read = TRY(read_back_in(file, f));
      if (read && !read->empty() && *read != "0") {
        return base::fail(fmt::format("{}: {} still reads {} after removing it", shown, name_in_messages(f),
                                      tags::debug_quoted(*read)));
      }
    }
    return {};
  };
  return change_names(path, excluded, "removing names from", "removing a name", change, read_back);
}

std::vector<NameChange> name_changes(const fs::path& path, const core::store::TrackIdentity& identity,
                                     const std::vector<NameField>& fields) {
  const auto pairs = tags::read_file_tags(path, false, true).pairs;
  auto wanted_field = [&](NameField f) { return std::ranges::find(fields, f) != fields.end(); };
  auto first_pair = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : pairs) {
      if (base::ascii_lower(k) == key) return &v;
    }
    return nullptr;
  };
  std::vector<NameChange> out;
  auto add = [&](NameField f, const std::optional<std::string>& wanted) {
    if (!wanted || !wanted_field(f)) return;
    const std::string want = trimmed(*wanted);
    if (want.empty()) return;
    const std::string* have = first_pair(name_in_messages(f));
    if (have && trimmed(*have) == want) return;
    out.push_back({f, want});
  };
  add(NameField::title, identity.title);
  add(NameField::artist, identity.artist);
  add(NameField::album, identity.album);
  add(NameField::album_artist, identity.album_artist);
  if (identity.track_no && *identity.track_no > 0 && wanted_field(NameField::track_number)) {
    const std::string* have = first_pair("tracknumber");
    if (!have || track_number_of(*have) != identity.track_no) {
      out.push_back({NameField::track_number, std::to_string(*identity.track_no)});
    }
  }
  return out;
}

Result<void> sync_names(const fs::path& path, const core::store::TrackIdentity& identity) {
  return write_names(path, name_changes(path, identity,
                                        {NameField::title, NameField::artist, NameField::album,
                                         NameField::album_artist, NameField::track_number}));
}

}  // namespace tolvar::meta::organize

#include "meta/organize/play_counts.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tfile.h>
#include <taglib/unknownframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>

#include <fmt/format.h>

#include "base/file_meta.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/folders/folder_state.h"
#include "core/folders/write_guard.h"
#include "core/store/store.h"
#include "meta/tags/field_map.h"
#include "meta/tags/file_tags.h"
#include "meta/tags/staged_write.h"
#include "meta/tags/tag_file.h"
#include "meta/tags/write_verify.h"

namespace tolvar::meta::organize {

namespace fs = std::filesystem;
using base::Result;
using core::store::Store;
using tags::AudioFormat;

namespace {

constexpr std::int64_t kOncePerDay = 86400;
constexpr std::int64_t kLengthSlackMs = 50;

bool has_counter(AudioFormat f) {
  return f == AudioFormat::Mpeg || f == AudioFormat::Flac || f == AudioFormat::OggOpus ||
         f == AudioFormat::OggVorbis;
}

Result<AudioFormat> format_of(const fs::path& path) {
  auto open = TRY(tags::open_tag_file(path));
  return open.format;
}

std::optional<std::uint64_t> count_in(tags::OpenTagFile& open) {
  if (open.format == AudioFormat::Mpeg) {
    auto* tag = tags::id3v2_tag_of(open, false);
    if (tag == nullptr) return std::nullopt;
    const auto& frames = tag->frameListMap()["PCNT"];
    if (frames.isEmpty()) return std::nullopt;
    const auto* raw = dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(frames.front());
    if (raw == nullptr) return std::nullopt;
    const TagLib::ByteVector data = raw->data();
    if (data.isEmpty() || data.size() > 8) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : data) n = (n << 8) | static_cast<unsigned char>(c);
    return n;
  }
  auto* xiph = tags::xiph_of(open, false);
  if (xiph == nullptr) return std::nullopt;
  const auto map = xiph->fieldListMap();
  auto it = map.find("PLAYCOUNT");
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  return parse_count(base::trim_white_space(it->second.front().to8Bit(true)));
}

std::string optional_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", tags::debug_quoted(*v)) : std::string("None");
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string pcnt_bytes(std::uint64_t count) {
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((count >> shift) & 0xFF));
  std::size_t skip = 0;
  while (skip < 4 && out[skip] == '\0') ++skip;
  return out.substr(skip);
}

Result<std::optional<std::uint64_t>> read_play_count(const fs::path& path) {
  auto open = TRY(tags::open_tag_file(path));
  if (!has_counter(open.format)) return std::nullopt;
  return count_in(open);
}

Result<PlayCountSnapshot> play_count_snapshot(const fs::path& path) {
  auto open = TRY(tags::open_tag_file(path));
  PlayCountSnapshot snap;
  for (const auto& block : tags::block_views(open, path)) {
    for (const auto& item : block.items) {
      if (base::trim_white_space(item.value).empty()) continue;
      const std::string key = upper(fmt::format("{}/{}", tags::tag_kind_name(block.kind),
                                                item.kind ? std::string(tags::item_kind_name(*item.kind)) : item.key));
      if (key.find("PLAYCOUNT") != std::string::npos) continue;
      snap.texts.push_back(fmt::format("{}={}", key, item.value));
    }
    snap.pictures.insert(snap.pictures.end(), block.pictures.begin(), block.pictures.end());
  }
  std::ranges::sort(snap.texts);
  std::ranges::sort(snap.pictures);
  const auto props = tags::read_file_tags(path, true, false);
  snap.length_ms = props.has_length ? static_cast<std::uint64_t>(std::llround(props.length * 1000.0)) : 0;
  return snap;
}

Result<void> verify_play_count(const PlayCountSnapshot& before, const fs::path& copy, const fs::path& shown,
                               std::uint64_t want) {
  const std::string name = base::path_text(shown);
  const PlayCountSnapshot after = TRY(play_count_snapshot(copy));
  if (before.texts != after.texts) {
    std::optional<std::string> lost;
    for (const auto& t : before.texts) {
      if (std::ranges::find(after.texts, t) == after.texts.end()) {
        lost = t;
        break;
      }
    }
    return base::fail(
        fmt::format("{}: tag text changed while writing the play count (first lost {})", name, optional_text(lost)));
  }
  if (before.pictures != after.pictures) {
    return base::fail(fmt::format("{}: pictures changed while writing the play count", name));
  }
  const auto gap = static_cast<std::int64_t>(before.length_ms) - static_cast<std::int64_t>(after.length_ms);
  if (gap > kLengthSlackMs || gap < -kLengthSlackMs) {
    return base::fail(fmt::format("{}: audio length changed while writing the play count", name));
  }
  if (TRY(read_play_count(copy)) != std::optional<std::uint64_t>(want)) {
    return base::fail(fmt::format("{}: play count didn't read back", name));
  }
  return {};
}

Result<std::optional<PlayCountWritten>> write_play_count(const fs::path& path, std::uint64_t want) {
  if (auto refusal = core::folders::write_refusal(path)) {
    return std::unexpected(core::folders::refusal_error(*refusal));
  }
  const AudioFormat format = TRY(format_of(path));
  if (!has_counter(format)) return std::nullopt;
  if (const auto have = TRY(read_play_count(path)); have && *have >= want) return std::nullopt;
  if (path.parent_path().empty()) return base::fail("file has no folder");
  const PlayCountSnapshot before = TRY(play_count_snapshot(path));

  // The working copy is the tag writers' own: the same turn, the same
  // checks that the file wasn't changed meanwhile, the same rename.
  tags::FileTurn turn(path);
  auto staged = TRY(tags::StagedWrite::begin(turn, path));
  const fs::path& work = staged.staged();
  const auto v = tags::peek_id3v2_version(work);
  bool had_id3v2 = v.has_value();
  tags::WriteOptions options;
  options.id3v2_as_v23 = v && (*v == 2 || *v == 3);
  std::uint8_t expected = options.id3v2_as_v23 ? 3 : v.value_or(0);
  {
    tags::OpenTagFile file = TRY(staged.open(format));
    if (format == AudioFormat::Mpeg) {
      auto* tag = tags::id3v2_tag_of(file, true);
      if (tag == nullptr) return base::fail("no ID3v2");
      tag->removeFrames("PCNT");
      const std::string bytes = pcnt_bytes(want);
      // The tag library has no play counter frame of its own: it is built
      // from its bytes (ID, size, no flags, counter), the size being below
      // 128 and so the same in every version's form.
      std::string whole = "PCNT";
      whole += std::string(3, '\0');
      whole.push_back(static_cast<char>(bytes.size()));
      whole += std::string(2, '\0');
      whole += bytes;
      auto* frame = new TagLib::ID3v2::UnknownFrame(TagLib::ByteVector(whole.data(), static_cast<unsigned>(whole.size())));
      tag->addFrame(frame);
      const auto plan = tags::id3v2_write_plan(work, tag);
      options.id3v2_as_v23 = plan.as_v23;
      had_id3v2 = plan.had_id3v2;
      expected = plan.expected_version;
    } else {
      auto* xiph = tags::xiph_of(file, true);
      if (xiph == nullptr) return base::fail("no Vorbis comments");
      xiph->addField("PLAYCOUNT", TagLib::String(std::to_string(want)), true);
    }
    TRY(tags::save_tags(staged, std::move(file), options));
  }
  TRY(tags::check_id3_version(work, had_id3v2, expected, path));
  TRY(verify_play_count(before, work, path, want));
  TRY(staged.replace_original());
  const auto meta = TRY(base::read_file_meta(path));
  return PlayCountWritten{meta.size, meta.modified && meta.modified->seconds > 0 ? meta.modified->seconds : 0};
}

Result<std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>> pending_play_counts(Store& store,
                                                                                              std::int64_t now,
                                                                                              std::int64_t batch) {
  TRY(store.db().execute_batch(kPlaycountTable));
  auto st = TRY(store.db().prepare(
      "SELECT f.track_id, t.path, f.want FROM playcount_file f JOIN tracks t ON t.id = f.track_id\n"
      "         WHERE f.want > 0 AND (f.written IS NULL OR f.written <> f.want) AND (f.written_at IS NULL OR ?1 - "
      "f.written_at >= ?2)\n"
      "         ORDER BY f.track_id LIMIT ?3"));
  TRY(st.bind_all(now, kOncePerDay, batch));
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> out;
  while (TRY(st.step())) out.emplace_back(st.int64(0), st.text(1), st.int64(2));
  return out;
}

Result<PassResult> write_play_counts(Store& store, std::int64_t now, std::int64_t batch,
                                     std::optional<std::int64_t> leave_out) {
  if (!core::folders::write_into_files() || core::folders::hands_off()) return PassResult(SwitchedOff{});
  PassCounts counts;
  for (const auto& [track, path, want] : TRY(pending_play_counts(store, now, batch))) {
    if (leave_out == track) continue;
    auto written = write_play_count(path, static_cast<std::uint64_t>(want));
    if (!written) {
      std::cerr << fmt::format("[playcount] {}: {}\n", path, written.error().chain());
      ++counts.failed;
      TRY(store.db().execute("UPDATE playcount_file SET written_at = ?2 WHERE track_id = ?1", track, now));
      continue;
    }
    if (*written) {
      // The scan must not take the file for a changed song.
      TRY(store.set_path(track, path, static_cast<std::int64_t>((*written)->size), (*written)->mtime));
      ++counts.written;
    } else {
      ++counts.unchanged;
    }
    TRY(store.db().execute("UPDATE playcount_file SET written = want, written_at = ?2 WHERE track_id = ?1", track, now));
  }
  return PassResult(counts);
}

Result<std::optional<std::uint64_t>> lastfm_user_playcount(Store& store, std::int64_t track_id) {
  auto row = TRY(store.db().query_optional<std::string>(
      "SELECT value FROM track_field WHERE track_id = ?1 AND source = ?2 AND level = ?3 AND field = ?4 LIMIT 1",
      track_id, std::string_view("Last.fm"), std::string_view("user"), std::string_view("lastfm_userplaycount")));
  if (!row) return std::nullopt;
  return parse_count(*row);
}

}  // namespace tolvar::meta::organize

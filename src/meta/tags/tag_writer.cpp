#include "meta/tags/tag_writer.h"

#include <taglib/id3v2frame.h>
#include <taglib/tfile.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/paths.h"
#include "core/folders/write_guard.h"
#include "meta/covers/file_errors.h"
#include "meta/tags/audio_check.h"
#include "meta/tags/comment_merge.h"
#include "meta/tags/field_list.h"
#include "meta/tags/id3v2_merge.h"
#include "base/text.h"
#include "meta/tags/shared_tag_block.h"
#include "meta/tags/staged_write.h"
#include "meta/tags/tag_file.h"
#include "meta/tags/track_number_style.h"
#include "meta/tags/write_verify.h"

namespace tolvar::meta::tags {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kStyleZeroPadded = 1;
constexpr std::uint8_t kStyleWithTotal = 3;

std::optional<base::Error> refused(const fs::path& path) {
  if (auto refusal = core::folders::write_refusal(path)) return core::folders::refusal_error(std::move(*refusal));
  return std::nullopt;
}

// A total as the "1/12" style takes it: trimmed, an optional "+", then
// decimal digits that fit 32 bits.
std::optional<std::uint32_t> total_of(std::string_view text) {
  std::string_view s = base::trim_white_space(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

void put_core_values(NewTag& tag, const SongTagSet& song, const std::vector<FieldRow>& fields, AudioFormat format) {
  if (!song.title.empty()) tag.push(FieldKind::Title, song.title);
  if (!song.artist.empty()) tag.push(FieldKind::Artist, song.artist);
  if (song.album) tag.push(FieldKind::Album, *song.album);
  if (song.album_artist) {
    tag.push(FieldKind::AlbumArtist, *song.album_artist);
  } else if (!song.recording_id.empty()) {
    tag.push(FieldKind::AlbumArtist, song.artist);
  }
  if (song.has_track_number && song.track_number > 0) {
    const std::uint8_t style = track_number_style();
    if (style == kStyleZeroPadded && format != AudioFormat::Mp4) {
      tag.push(FieldKind::TrackNumber, fmt::format("{:02}", song.track_number));
    } else {
      tag.push(FieldKind::TrackNumber, std::to_string(song.track_number));
    }
    if (style == kStyleWithTotal) {
      auto first = std::find_if(fields.begin(), fields.end(), [](const FieldRow& f) { return f.field == "totaltracks"; });
      if (first != fields.end()) {
        if (auto total = total_of(first->value)) tag.push(FieldKind::TrackTotal, std::to_string(*total));
      }
    }
  }
  if (!song.recording_id.empty()) tag.push(FieldKind::MusicBrainzRecordingId, song.recording_id);
}

bool carries_shared_block(AudioFormat f) {
  return f == AudioFormat::Flac || f == AudioFormat::OggOpus || f == AudioFormat::OggVorbis ||
         f == AudioFormat::Mpeg || f == AudioFormat::Mp4;
}

bool first_text_is(const TagBlock& block, FieldKind kind, const std::string& wrote, std::string& read) {
  read.clear();
  for (const auto& item : block) {
    if (item.kind == kind) {
      read = item.value;
      break;
    }
  }
  return read == wrote;
}

base::Error in_write(const fs::path& path, const base::Error& cause) {
  return covers::file_error_ctx(cause, fmt::format("write tags to {}", base::path_text(path)));
}

}  // namespace

std::string describe_blocks(const BlockCounts& blocks) {
  std::string out = "[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {})", tag_kind_name(blocks[i].first), blocks[i].second);
  }
  return out + "]";
}

base::Result<TagBlockSummary> tag_block_summary(const fs::path& path) {
  auto open = TRY(open_tag_file(path));
  TagBlockSummary summary;
  for (auto& view : block_views(open, path)) {
    summary.blocks.emplace_back(view.kind, view.entries);
    for (auto& p : view.pictures) summary.pictures.push_back(std::move(p));
  }
  std::sort(summary.pictures.begin(), summary.pictures.end());
  return summary;
}

SongTagSet song_tags_of(const core::store::TrackIdentity& names) {
  SongTagSet song;
  song.has_track_number = names.track_no.has_value();
  song.track_number = names.track_no.value_or(0);
  song.recording_id = names.mb_recording_id;
  song.title = names.title;
  song.artist = names.artist;
  song.album = names.album;
  song.album_artist = names.album_artist;
  return song;
}

base::Result<TagWriteReport> write_song_tags(const fs::path& path, const SongTagSet& song,
                                             const std::vector<TextTagRow>& text_tags,
                                             const std::vector<FieldRow>& fields, bool write_genres) {
  const std::string shown = base::path_text(path);
  if (auto e = refused(path)) return std::unexpected(std::move(*e));
  // Our writers of one file take turns from the first reading to the rename.
  FileTurn turn(path);

  AudioFormat format;
  {
    auto open = TRY(open_tag_file(path));
    format = open.format;
  }
  const TagKind primary = primary_kind(format);
  const bool is_mpeg = format == AudioFormat::Mpeg;
  const TagBlockSummary before = TRY(tag_block_summary(path));
  const auto id3_before = peek_id3v2_version(path);
  const bool v23_file = is_mpeg && id3_before && (*id3_before == 2 || *id3_before == 3);

  NewTag tag;
  tag.kind = primary;
  put_core_values(tag, song, fields, format);

  std::vector<std::string> genres;
  if (write_genres) {
    std::vector<TextTagRow> genre_like;
    for (const auto& row : text_tags) {
      if (is_genre_like_kind(row.kind)) genre_like.push_back(row);
    }
    genres = top_genres(genre_like, 3);
  }
  FieldList list = build_field_list(fields, text_tags);
  take_genre_fields(list.custom, genres);
  if (!write_genres) genres.clear();
  for (const auto& g : genres) tag.push(FieldKind::Genre, g);

  for (const auto& field : list.generic) {
    if (routes_as_item(field.kind, primary, is_mpeg, v23_file)) {
      tag.push(field.kind, field.value);
    } else {
      list.custom.push_back(custom_field(field.key, field.value));
    }
  }

  CarriedNumbers carried;
  if (needs_number_carry_over(tag)) {
    std::optional<TagBlock> block;
    if (auto open = open_tag_file(path)) block = primary_block(*open, path);
    carried = carry_numbers_over(tag, format, list.cleared, block);
  }

  std::erase_if(list.custom, [&](const CustomField& f) {
    auto kind = kind_for_vorbis_key(f.key);
    return kind && tag.holds(*kind);
  });

  const std::vector<std::string> entries = shared_tag_entries(text_tags);
  const std::vector<std::string> touched = touched_names(tag, carried, list.cleared, list.custom);
  const TagSnapshot own_before = TRY(take_tag_snapshot(path, touched));

  if (auto e = refused(path)) return std::unexpected(std::move(*e));
  const std::vector<CustomGroup> groups = group_custom_fields(list.custom);

  // From here on the work is on the working copy; the file itself changes
  // only with the rename at the end.
  auto staged = StagedWrite::begin(turn, path);
  if (!staged) return std::unexpected(in_write(path, staged.error()));
  const fs::path& work = staged->staged();

  const bool id3_v23 = id3_before && (*id3_before == 2 || *id3_before == 3);
  bool had_id3v2 = id3_before.has_value();
  std::uint8_t expected_version = id3_v23 ? 3 : id3_before.value_or(0);
  WriteOptions options{id3_v23};
  FrameLedger removed;
  const auto frames_before = stored_id3v2_frames(path, format);

  auto written = [&]() -> base::Result<void> {
    OpenTagFile file = TRY(staged->open(format));
    switch (format) {
      case AudioFormat::Flac:
      case AudioFormat::OggOpus:
      case AudioFormat::OggVorbis: {
        auto* xiph = xiph_of(file, true);
        if (xiph == nullptr) return base::fail("no Vorbis comments");
        clear_vorbis_keys(*xiph, list.cleared);
        merge_vorbis(*xiph, build_vorbis_block(tag, entries, groups));
        break;
      }
      case AudioFormat::Mpeg: {
        auto* id3 = id3v2_tag_of(file, true);
        if (id3 == nullptr) return base::fail("no ID3v2");
        Id3Frames frames = build_id3v2_frames(tag, entries, groups);
        clear_id3v2_keys(*id3, list.cleared, &removed);
        merge_id3v2_frames(*id3, std::move(frames), v23_file, &removed);
        const Id3WritePlan plan = id3v2_write_plan(work, id3);
        options.id3v2_as_v23 = plan.as_v23;
        had_id3v2 = plan.had_id3v2;
        expected_version = plan.expected_version;
        break;
      }
      case AudioFormat::Mp4: {
        auto* mp4 = mp4_tag_of(file);
        if (mp4 == nullptr) return base::fail("no ilst");
        clear_mp4_keys(*mp4, list.cleared);
        merge_mp4(*mp4, tag, entries, groups);
        break;
      }
      case AudioFormat::Aac:
      case AudioFormat::Aiff:
      case AudioFormat::Wav: {
        auto* id3 = id3v2_tag_of(file, true);
        if (id3 == nullptr) return base::fail("no ID3v2");
        replace_id3v2_kinds(*id3, tag, list.cleared, &removed);
        // A tag written as version 2.3 keeps its ID3v2.4-only frames as TXXX
        // frames rather than losing them.
        if (options.id3v2_as_v23) (void)fit_id3v23(*id3);
        break;
      }
      case AudioFormat::Speex: {
        auto* xiph = xiph_of(file, true);
        if (xiph == nullptr) return base::fail("no Vorbis comments");
        replace_vorbis_kinds(*xiph, tag, list.cleared);
        break;
      }
      case AudioFormat::Ape:
      case AudioFormat::Musepack:
      case AudioFormat::WavPack: {
        auto* ape = ape_tag_of(file, true);
        if (ape == nullptr) return base::fail("no APE tag");
        replace_ape_kinds(*ape, tag, list.cleared);
        break;
      }
    }
    return save_tags(*staged, std::move(file), options);
  }();
  if (!written) return std::unexpected(in_write(path, written.error()));

  // Checks, all on the working copy, reported under the file's own name.
  if (frames_before) {
    const auto frames_after = stored_id3v2_frames(work, format);
    TRY(check_id3v2_frames_kept(path, *frames_before, frames_after.value_or(std::vector<std::string>{}), removed));
  }
  TRY(check_id3_version(work, had_id3v2, expected_version, path));
  TRY(check_audio_kept(staged->target(), work, format, path));
  const TagBlockSummary after = TRY(tag_block_summary(work));
  for (const auto& [kind, count] : before.blocks) {
    const bool kept = std::any_of(after.blocks.begin(), after.blocks.end(), [&](const auto& b) { return b.first == kind; });
    if (!kept) {
      return base::fail(fmt::format("{}: the {} tag block was lost while writing (after: {})", shown, tag_kind_name(kind),
                                    describe_blocks(after.blocks)));
    }
  }
  if (before.pictures != after.pictures) {
    return base::fail(fmt::format("{}: pictures changed while writing tags ({} before, {} after)", shown,
                                  before.pictures.size(), after.pictures.size()));
  }
  const TagSnapshot own_after = TRY(take_tag_snapshot(work, touched));
  for (const auto& pair : own_before.text) {
    if (!std::binary_search(own_after.text.begin(), own_after.text.end(), pair)) {
      return base::fail(fmt::format("{}: the file's own {} = {} was lost while writing tags", shown, pair.first, pair.second));
    }
  }

  std::vector<BlockView> views;
  {
    auto reread = open_tag_file(work);
    if (!reread) return std::unexpected(covers::file_error_ctx(reread.error(), fmt::format("re-read {}", shown)));
    views = block_views(*reread, work);
  }
  auto own_block = std::find_if(views.begin(), views.end(), [&](const BlockView& v) { return v.kind == primary; });
  if (own_block == views.end()) return base::fail(fmt::format("{}: no {} tag after write", shown, tag_kind_name(primary)));
  const std::pair<FieldKind, const std::string*> read_backs[] = {
      {FieldKind::Title, &song.title}, {FieldKind::Artist, &song.artist}, {FieldKind::MusicBrainzRecordingId, &song.recording_id}};
  for (const auto& [kind, wrote] : read_backs) {
    if (wrote->empty()) continue;
    std::string read;
    if (!first_text_is(own_block->items, kind, *wrote, read)) {
      return base::fail(fmt::format("{}: {} reads back {}, wrote {}", shown, item_kind_name(kind), read, *wrote));
    }
  }

  TagWriteReport report;
  if (carries_shared_block(format)) {
    report.shared_read_back = TRY(read_shared_tags(work));
    if (report.shared_read_back != entries) {
      return base::fail(fmt::format("{}: TOLVAR_TAGS reads back {} entries, wrote {}", shown,
                                    report.shared_read_back.size(), entries.size()));
    }
    for (const auto& g : groups) report.custom_written.emplace_back(g.key, g.values);
  }
  for (FieldKind kind : {FieldKind::ReplayGainTrackGain, FieldKind::ReplayGainTrackPeak, FieldKind::ReplayGainAlbumGain,
                         FieldKind::ReplayGainAlbumPeak}) {
    const bool held = std::any_of(views.begin(), views.end(), [&](const BlockView& v) {
      return std::any_of(v.items.begin(), v.items.end(), [&](const FileTagItem& i) { return i.kind == kind; });
    });
    if (held) ++report.replaygain_after;
  }
  if (auto replaced = staged->replace_original(); !replaced) return std::unexpected(in_write(path, replaced.error()));

  report.blocks_before = before.blocks;
  report.genres_written = genres;
  report.pictures_after = after.pictures.size();
  report.genres_left_out = !write_genres;
  return report;
}

}  // namespace tolvar::meta::tags

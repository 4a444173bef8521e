#include "meta/tags/tag_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/siphash.h"
#include "core/analysis/decode.h"
#include "core/folders/folder_state.h"
#include "core/folders/guarded_ops.h"
#include "core/folders/write_guard.h"
#include "core/testing/temp_dir.h"
#include "meta/tags/file_formats.h"
#include "meta/tags/file_tags.h"
#include "meta/tags/id3_bytes.h"
#include "meta/tags/id3v2_tag.h"
#include "meta/tags/shared_tag_block.h"
#include "meta/tags/staged_write.h"
#include "meta/tags/tag_file.h"
#include "meta/tags/track_number_style.h"
#include "meta/testing/audio_fixtures.h"
#include "meta/testing/id3_builder.h"

namespace tolvar::meta::tags {
namespace {

using namespace tolvar::meta::testing;
namespace fs = std::filesystem;
namespace folders = core::folders;

std::uint64_t hash_of(const fs::path& p) {
  base::SipHasher13 h;
  h.write(slurp(p));
  return h.finish();
}

bool has_pair(const FileTags& t, std::string_view k, std::string_view v) {
  return std::any_of(t.pairs.begin(), t.pairs.end(), [&](const auto& p) { return p.first == k && p.second == v; });
}

std::string pairs_text(const FileTags& t) {
  std::string out;
  for (const auto& [k, v] : t.pairs) out += fmt::format("{}={}; ", k, v);
  return out;
}

// The folder holds nothing but the file: no working copy is left behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TextTagRow text_tag(std::string source, std::string kind, std::string name, float weight) {
  return TextTagRow{std::move(source), std::move(kind), "track", std::move(name), weight};
}

FieldRow field(std::string key, std::string value, std::string source = "MusicBrainz") {
  return FieldRow{std::move(source), "track", std::move(key), std::move(value)};
}

SongTagSet song() {
  SongTagSet s;
  s.has_track_number = true;
  s.track_number = 7;
  s.recording_id = "0f2c1e5e-rec";
  s.title = "New Title";
  s.artist = "New Artist";
  s.album = "New Album";
  return s;
}

const std::vector<TextTagRow> kTextTags{
    text_tag("MusicBrainz", "genre", "Rock", 5),   text_tag("MusicBrainz", "genre", "Pop", 10),
    text_tag("Last.fm", "tag", "rock", 100),       text_tag("Last.fm", "tag", "Melancholy", 40),
    text_tag("Discogs", "style", "Post-Punk", 3),
};

const std::vector<FieldRow> kFields{
    field("label", "Warp"),
    field("date", "1987-05-01"),
    field("isrc", "GBAAA8700001"),
    field("musicbrainz_albumid", "alb-1"),
    field("catalognumber", "WARP 1"),
    field("composer", "Comp Oser"),
    field("lastfm_url", "https://last.fm/x", "Last.fm"),
    field("length_ms", "1234"),
};

class TagWriter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    seeds_ = std::make_unique<tolvar::testing::TempDir>();
    const fs::path& d = seeds_->path();
    const std::string wav = (d / "base.wav").string();
    auto at = [&](const char* name) { return (d / name).string(); };
    ok_ = run("sox -n -r 44100 -c 1 -b 16 " + wav + " synth 0.3 sine 440") &&
          run("lame --silent -b 32 " + wav + " " + at("plain.mp3")) &&
          run("lame --silent -b 32 --id3v2-only --tt 'Old Title' --ta 'Old Artist' --tn 5/12 --tc 'old note' " + wav +
              " " + at("v23.mp3")) &&
          run("ffmpeg -v error -y -i " + wav + " -id3v2_version 4 -metadata title=Four -metadata artist=Four " +
              "-c:a libmp3lame " + at("v24.mp3")) &&
          run("flac --silent -T TITLE=Old -T GENRE=Jazz -T GENRE=Blues -T TRACKNUMBER=3/12 -T MOOD=Calm " + wav +
              " -o " + at("f.flac")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a libvorbis -metadata title=Old -metadata media=CD " + at("v.ogg")) &&
          run("opusenc --quiet --title Old " + wav + " " + at("o.opus")) &&
          run("speexenc --quiet --title Old " + wav + " " + at("s.spx")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a aac -metadata title=Old -metadata track=3/12 " + at("m.m4a")) &&
          run("ffmpeg -v error -y -i " + wav + " -metadata title=Info " + at("info.wav")) &&
          run("ffmpeg -v error -y -i " + wav + " -write_id3v2 1 -metadata title=Old " + at("a.aiff")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a wavpack -metadata title=Old " + at("w.wv")) &&
          run("ffmpeg -v error -y -i " + wav + " -c:a aac -f adts " + at("x.aac"));
  }
  static void TearDownTestSuite() { seeds_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(ok_) << "making the fixtures failed; are the encoders installed?";
    set_track_number_style(0);
  }
  void TearDown() override { set_track_number_style(0); }

  fs::path copy(const char* seed, const fs::path& folder) {
    fs::create_directories(folder);
    fs::path p = folder / seed;
    fs::copy_file(seeds_->path() / seed, p, fs::copy_options::overwrite_existing);
    return p;
  }
  fs::path copy(const char* seed) { return copy(seed, own_.path()); }
  fs::path put(const std::string& name, std::string_view bytes) {
    fs::path p = own_.path() / name;
    spit(p, bytes);
    return p;
  }
  static std::string seed_bytes(const char* seed) { return slurp(seeds_->path() / seed); }

  static inline std::unique_ptr<tolvar::testing::TempDir> seeds_;
  static inline bool ok_ = false;
  tolvar::testing::TempDir own_;
  folders::ScopedWrites writes_{folders::WriteScope::user_action};
};

TEST_F(TagWriter, EveryFormatTakesEachKindOfFieldAndReadsItBack) {
  struct Case {
    const char* file;
    bool custom;  // the format holds custom fields and the shared-tag block
  };
  const std::vector<Case> cases{
      {"plain.mp3", true}, {"v23.mp3", true}, {"v24.mp3", true},  {"f.flac", true},  {"v.ogg", true},
      {"o.opus", true},    {"m.m4a", true},   {"s.spx", false},   {"info.wav", false}, {"a.aiff", false},
      {"w.wv", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = copy(c.file, own_.path() / c.file);
    auto report = write_song_tags(p, song(), kTextTags, kFields, true);
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{c.file});

    const FileTags t = read_file_tags(p, false, true);
    SCOPED_TRACE(pairs_text(t));
    EXPECT_EQ(t.title, "New Title");
    EXPECT_EQ(t.artist, "New Artist");
    EXPECT_EQ(t.album, "New Album");
    EXPECT_EQ(t.album_artist, "New Artist") << "a song with a recording id gets its artist as album artist";
    EXPECT_EQ(t.track, 7u);
    EXPECT_TRUE(has_pair(t, "musicbrainz_trackid", "0f2c1e5e-rec"));
    EXPECT_TRUE(has_pair(t, "label", "Warp"));
    EXPECT_TRUE(has_pair(t, "isrc", "GBAAA8700001"));
    EXPECT_TRUE(has_pair(t, "musicbrainz_albumid", "alb-1"));
    EXPECT_TRUE(has_pair(t, "composer", "Comp Oser"));
    // Version 2.3 files get their genres in one text.
    EXPECT_TRUE(has_pair(t, "genre", "rock") || has_pair(t, "genre", "rock; Pop; Post-Punk"));
    EXPECT_FALSE(has_pair(t, "length_ms", "1234"));
    EXPECT_EQ(report->genres_written, (std::vector<std::string>{"rock", "Pop", "Post-Punk"}));
    if (c.custom) {
      EXPECT_TRUE(has_pair(t, "lastfm_url", "https://last.fm/x"));
      EXPECT_TRUE(has_pair(t, "decade", "1980s"));
      EXPECT_TRUE(has_pair(t, "style", "Post-Punk"));
      EXPECT_TRUE(has_pair(t, "mood", "Melancholy"));
      EXPECT_EQ(report->shared_read_back, shared_tag_entries(kTextTags));
      EXPECT_FALSE(report->custom_written.empty());
    } else {
      EXPECT_FALSE(has_pair(t, "lastfm_url", "https://last.fm/x")) << "no custom fields in this format";
      EXPECT_TRUE(report->shared_read_back.empty());
      EXPECT_TRUE(report->custom_written.empty());
    }
  }
}


TEST_F(TagWriter, CoreValuesFollowTheirRules) {
  struct Case {
    const char* name;
    const char* file;
    std::uint8_t style;
    std::int64_t number;
    std::vector<FieldRow> fields;
    bool with_recording_id;
    std::optional<std::string> track;  // the file's "tracknumber" afterwards
    std::optional<std::string> total;  // its "tracktotal"
    std::optional<std::string> album_artist;
  };
  const std::vector<Case> cases{
      // Every format keeps the file's own total when the song has none.
      {"zero padded", "f.flac", 1, 7, {}, true, "07", "12", "New Artist"},
      {"mp3 keeps its total", "v23.mp3", 2, 7, {}, false, "7", "12", std::nullopt},
      {"a cleared total goes", "f.flac", 2, 7, {field("totaltracks", "", "You")}, false, "7", std::nullopt, std::nullopt},
      {"a cleared mp3 total goes", "v23.mp3", 2, 7, {field("totaltracks", "", "You")}, false, "7", std::nullopt,
       std::nullopt},
      {"zero padded mp4 stays a number", "m.m4a", 1, 7, {}, true, "7", "12", "New Artist"},
      {"with total", "f.flac", 3, 7, {field("totaltracks", " 12 ")}, false, "7", "12", std::nullopt},
      {"with a signed total", "plain.mp3", 3, 7, {field("totaltracks", "+12")}, false, "7", "12", std::nullopt},
      {"plain", "plain.mp3", 2, 7, {}, false, "7", std::nullopt, std::nullopt},
      {"no zero", "plain.mp3", 0, 0, {}, false, std::nullopt, std::nullopt, std::nullopt},
      {"no negative", "plain.mp3", 0, -3, {}, false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_track_number_style(c.style);
    const fs::path p = copy(c.file, own_.path() / c.name);
    SongTagSet s = song();
    s.track_number = c.number;
    if (!c.with_recording_id) s.recording_id.clear();
    auto report = write_song_tags(p, s, {}, c.fields, true);
    ASSERT_TRUE(report) << report.error().chain();
    const FileTags t = read_file_tags(p, false, true);
    SCOPED_TRACE(pairs_text(t));
    auto value_of = [&](std::string_view key) -> std::optional<std::string> {
      for (const auto& [k, v] : t.pairs) {
        if (k == key) return v;
      }
      return std::nullopt;
    };
    std::optional<std::string> track = value_of("tracknumber");
    std::optional<std::string> total = value_of("tracktotal");
    // ID3v2 keeps the number and its total in one frame.
    if (track && track->find('/') != std::string::npos) {
      total = track->substr(track->find('/') + 1);
      track = track->substr(0, track->find('/'));
    }
    EXPECT_EQ(track, c.track);
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(t.album_artist, c.album_artist);
  }
}

TEST_F(TagWriter, GenresLeftOutLeaveTheFilesOwn) {
  const fs::path p = copy("f.flac");
  auto report = write_song_tags(p, song(), kTextTags, {field("genre", "Dub")}, false);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_TRUE(report->genres_left_out);
  EXPECT_TRUE(report->genres_written.empty());
  const FileTags t = read_file_tags(p, false, true);
  EXPECT_TRUE(has_pair(t, "genre", "Jazz"));
  EXPECT_TRUE(has_pair(t, "genre", "Blues"));
  EXPECT_FALSE(has_pair(t, "genre", "Dub")) << "a genre field is no custom field either";

  auto with = write_song_tags(p, song(), {}, {field("genre", "Dub")}, true);
  ASSERT_TRUE(with) << with.error().chain();
  EXPECT_EQ(with->genres_written, std::vector<std::string>{"Dub"});
  const FileTags after = read_file_tags(p, false, true);
  EXPECT_TRUE(has_pair(after, "genre", "Dub"));
  EXPECT_FALSE(has_pair(after, "genre", "Jazz")) << "the old genres give way to the written ones";
}

TEST_F(TagWriter, WhatTheWriteDoesNotTouchStays) {
  const std::string id3 = tag(3, text_frame("TIT2", "Old", 3) + txxx("OTHER PROGRAM", "keep me", 3) +
                                      frame("APIC", std::string("\0image/png\0\3\0PNGDATA", 20), false) +
                                      frame("PCNT", std::string("\0\0\0\x2a", 4), false) +
                                      frame("USLT", std::string("\0eng\0la la", 10), false) +
                                      frame("PRIV", std::string("owner\0data", 10), false),
                             0, 64);
  const std::string ape = ape_tag({{"Catalog", "APE-1"}});
  const fs::path p = put("kept.mp3", id3 + seed_bytes("plain.mp3") + ape + id3v1("V1 Title", "V1", 3));
  const std::string tail_before = slurp(p).substr(slurp(p).size() - 128 - ape.size());

  auto report = write_song_tags(p, song(), kTextTags, kFields, true);
  ASSERT_TRUE(report) << report.error().chain();
  EXPECT_EQ(describe_blocks(report->blocks_before), "[(Id3v2, 6), (Ape, 1), (Id3v1, 5)]");
  EXPECT_EQ(report->pictures_after, 1u);

  const std::string after = slurp(p);
  EXPECT_EQ(after.substr(after.size() - 128 - ape.size()), tail_before) << "the APE and ID3v1 tags are not rewritten";
  auto frames = parse_stored_id3v2(*sniff_id3(p));
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->major, 3);
  auto count = [&](std::string_view id) {
    return std::count_if(frames->frames.begin(), frames->frames.end(), [&](const Id3Frame& f) { return f.id == id; });
  };
  for (const char* id : {"APIC", "PCNT", "USLT", "PRIV"}) EXPECT_EQ(count(id), 1) << id;
  const FileTags t = read_file_tags(p, false, true);
  EXPECT_TRUE(has_pair(t, "other program", "keep me"));
  EXPECT_EQ(t.title, "New Title");
}

TEST_F(TagWriter, NoId3v1TagIsMade) {
  const fs::path p = copy("plain.mp3");
  ASSERT_TRUE(write_song_tags(p, song(), {}, {}, true));
  const std::string bytes = slurp(p);
  EXPECT_NE(bytes.substr(bytes.size() - 128, 3), "TAG");
  EXPECT_EQ(bytes.substr(0, 4), std::string("ID3\4"));
}

TEST_F(TagWriter, Id3v2VersionsAreKept) {
  struct Case {
    const char* name;
    std::string bytes;
    int version_after;
  };
  const std::string audio = seed_bytes("plain.mp3");
  const std::vector<Case> cases{
      {"v22.mp3", tag(2, std::string("TT2\0\0\4\0Old", 10)) + audio, 3},
      {"v23.mp3", seed_bytes("v23.mp3"), 3},
      {"v24.mp3", seed_bytes("v24.mp3"), 4},
      {"tsop23.mp3", tag(3, text_frame("TIT2", "Old", 3) + text_frame("TSOP", "Sorted", 3)) + audio, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = put(c.name, c.bytes);
    auto report = write_song_tags(p, song(), {}, {field("artistsort", "Artist, New")}, true);
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_EQ(static_cast<int>(slurp(p)[3]), c.version_after);
    const FileTags t = read_file_tags(p, false, true);
    EXPECT_TRUE(has_pair(t, "artistsort", "Artist, New")) << pairs_text(t);
  }
}

TEST_F(TagWriter, TheSharedTagBlockGoesBothWays) {
  for (const char* seed : {"v23.mp3", "f.flac", "m.m4a", "o.opus"}) {
    SCOPED_TRACE(seed);
    const fs::path p = copy(seed);
    ASSERT_TRUE(write_song_tags(p, song(), kTextTags, {}, true));
    auto read = read_shared_tags(p);
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(*read, shared_tag_entries(kTextTags));

    // A write with no entries leaves no block behind.
    auto report = write_song_tags(p, song(), {}, {}, true);
    ASSERT_TRUE(report) << report.error().chain();
    EXPECT_TRUE(report->shared_read_back.empty());
    EXPECT_EQ(read_shared_tags(p).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
  }
  const fs::path wav = copy("info.wav");
  ASSERT_TRUE(write_song_tags(wav, song(), kTextTags, {}, true));
  EXPECT_EQ(read_shared_tags(wav).value_or(std::vector<std::string>{"?"}), std::vector<std::string>{});
}

// Writes that keep what the file says must not be refused as losing it.
TEST_F(TagWriter, NumbersTotalsAndDatesInTheirOtherFormsAreNotLosses) {
  SongTagSet no_number = song();
  no_number.has_track_number = false;
  no_number.track_number = 0;
  const std::vector<FieldRow> clear_total{field("totaltracks", "", "You")};
  const std::vector<FieldRow> clear_discs{field("totaldiscs", "", "You")};
  struct Case {
    const char* name;
    fs::path file;
    std::vector<FieldRow> fields;
    const char* key;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases{
      {"mp3 total cleared", copy("v23.mp3", own_.path() / "a"), clear_total, "tracknumber", "5"},
      {"flac total cleared", copy("f.flac", own_.path() / "b"), clear_total, "tracknumber", "3"},
      {"mp3 disc total cleared",
       put("disc.mp3", tag(3, text_frame("TIT2", "Old", 3) + text_frame("TPOS", "1/2", 3)) + seed_bytes("plain.mp3")),
       clear_discs, "discnumber", "1"},
      // The tag library writes a date of a version 2.3 tag as TYER and TDAT.
      {"v2.3 TDRC", put("tdrc.mp3", tag(3, text_frame("TIT2", "Old", 3) + text_frame("TDRC", "1987-05-01", 3)) +
                                     seed_bytes("plain.mp3")),
       {}, "tdat", "0105"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = write_song_tags(c.file, no_number, {}, c.fields, true);
    ASSERT_TRUE(report) << report.error().chain();
    const FileTags t = read_file_tags(c.file, false, true);
    SCOPED_TRACE(pairs_text(t));
    std::optional<std::string> value;
    for (const auto& [k, v] : t.pairs) {
      if (k == c.key) value = v;
    }
    EXPECT_EQ(value, c.after);
  }
}

// A file cut short (a copy that stopped part-way) keeps the audio it has:
// the tag library may rewrite its sizes so that nothing decodes any more,
// and such a write must not go through.
TEST_F(TagWriter, ACutFileKeepsItsAudio) {
  for (const char* name : {"cut.aiff", "cut.wav"}) {
    SCOPED_TRACE(name);
    const fs::path p = own_.path() / name;
    ASSERT_TRUE(run("sox -n -r 44100 -c 1 -b 16 " + p.string() + " synth 1 sine 440"));
    fs::resize_file(p, fs::file_size(p) * 6 / 10);
    auto length = [](const fs::path& f) {
      double seconds = 0;
      auto decoder = core::analysis::AudioDecoder::open(f);
      if (!decoder) return -1.0;
      while (auto block = decoder->next()) {
        if (!*block) break;
        seconds += static_cast<double>((*block)->frames) / (*block)->rate;
      }
      return seconds;
    };
    const double before = length(p);
    ASSERT_GT(before, 0.1);
    const std::uint64_t bytes_before = hash_of(p);
    auto result = write_song_tags(p, song(), kTextTags, kFields, true);
    if (result) {
      EXPECT_NEAR(length(p), before, 0.05);
    } else {
      EXPECT_NE(result.error().chain().find("the audio would change while writing tags"), std::string::npos)
          << result.error().chain();
      EXPECT_EQ(hash_of(p), bytes_before);
    }
    fs::remove(p);
  }
}

TEST_F(TagWriter, ClearedKeysLeaveTheFile) {
  const fs::path p = copy("v.ogg");
  ASSERT_TRUE(write_song_tags(p, song(), {}, {field("isrc", "X1")}, true));
  ASSERT_TRUE(has_pair(read_file_tags(p, false, true), "isrc", "X1"));
  auto report = write_song_tags(p, song(), {}, {field("isrc", "  ", "You"), field("media", "", "You")}, true);
  ASSERT_TRUE(report) << report.error().chain();
  const FileTags t = read_file_tags(p, false, true);
  EXPECT_FALSE(has_pair(t, "isrc", "X1"));
  EXPECT_FALSE(has_pair(t, "media", "CD"));
}

TEST_F(TagWriter, WritersOfOneFileTakeTurns) {
  const fs::path p = copy("f.flac");
  std::vector<std::thread> threads;
  std::vector<bool> ok(4, false);
  for (std::size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] {
      folders::ScopedWrites writes(folders::WriteScope::user_action);
      SongTagSet s = song();
      s.title = "Title " + std::to_string(i);
      ok[i] = write_song_tags(p, s, kTextTags, kFields, true).has_value();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_TRUE(ok[i]) << i;
  const FileTags t = read_file_tags(p, false, true);
  ASSERT_TRUE(t.title);
  EXPECT_TRUE(t.title->starts_with("Title "));
  EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"f.flac"});
}

TEST_F(TagWriter, ASymbolicLinkStaysALink) {
  const fs::path real = copy("f.flac", own_.path() / "real");
  const fs::path link = own_.path() / "link.flac";
  fs::create_symlink(real, link);
  auto written = write_song_tags(link, song(), {}, {}, true);
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file_tags(real, false, true).title, "New Title");
}

// ---- writes that fail leave the file as it was ----

// A tmpfs of our own, in a mount namespace of the test's own.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const char* size) : at_(at) {
    fs::create_directories(at);
    static const bool unshared = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (unshared && ::mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0) mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  bool make_read_only() { return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Fills the file system up, then frees `keep` bytes (whole pages).
void fill(const fs::path& folder, std::size_t keep) {
  const fs::path filler = folder / "filler";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string page(4096, 'x');
    while (std::fwrite(page.data(), 1, page.size(), f) == page.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  const auto size = fs::file_size(filler);
  fs::resize_file(filler, size > keep ? size - keep : 0);
}

class FailingOpen final : public folders::FileOpsHook {
 public:
  std::optional<base::Result<folders::FileHandle>> open_existing(const fs::path& p) override {
    if (p.filename().string().find(".tolvar-tmp.") == std::string::npos) return std::nullopt;
    // Readable, so the tag library reads the copy, but every write fails.
    return folders::FileHandle(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  }
};

TEST_F(TagWriter, AFailedWriteLeavesTheFileAsItWas) {
  const std::string big(20000, 'b');  // a tag that must grow the file
  const std::vector<FieldRow> fields{field("comment", big)};
  struct Outcome {
    fs::path file;
    std::uint64_t hash;
    base::Result<TagWriteReport> result;
  };
  auto attempt = [&](const fs::path& p) {
    const std::uint64_t before = hash_of(p);
    auto result = write_song_tags(p, song(), kTextTags, fields, true);
    return Outcome{p, before, std::move(result)};
  };
  auto expect_untouched = [&](const Outcome& o, std::string_view why) {
    SCOPED_TRACE(why);
    EXPECT_FALSE(o.result) << "the write should have failed";
    EXPECT_EQ(hash_of(o.file), o.hash);
    const auto names = names_in(o.file.parent_path());
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::string& n) { return n.find(".tolvar-tmp.") != std::string::npos; }))
        << "no working copy is left";
  };

  {
    // A frame the tag library would drop (RVAD in an ID3v2.3 tag).
    const fs::path p = put("rvad.mp3", tag(3, text_frame("TIT2", "Old", 3) + frame("RVAD", std::string("\3\x10\0\0\0\0\0\0\0\0", 10), false)) +
                                          seed_bytes("plain.mp3"));
    const Outcome o = attempt(p);
    expect_untouched(o, "lost frame");
    ASSERT_FALSE(o.result);
    EXPECT_NE(o.result.error().text().find("the ID3v2 frame RVAD would be lost"), std::string::npos) << o.result.error().text();
  }
  {
    // An injected failure of every write into the working copy.
    ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<FailingOpen>()));
    const Outcome o = attempt(copy("v23.mp3", own_.path() / "hooked"));
    folders::detail::remove_file_ops_hook_for_tests();
    expect_untouched(o, "injected write failure");
    ASSERT_FALSE(o.result);
    EXPECT_TRUE(o.result.error().text().starts_with("write tags to ")) << o.result.error().chain();
  }
  {
    // A file the tag library can't read as its extension says.
    const Outcome o = attempt(copy("x.aac", own_.path() / "adts"));
    expect_untouched(o, "unreadable format");
  }
  {
    // The write guard says no.
    const fs::path p = copy("f.flac", own_.path() / "guarded");
    const std::uint64_t before = hash_of(p);
    std::optional<base::Result<TagWriteReport>> result;
    folders::set_write_into_files(false);
    std::thread([&] { result = write_song_tags(p, song(), {}, {}, true); }).join();
    folders::detail::reset_folder_state_for_tests();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ((*result).error().text(), p.string());
    EXPECT_TRUE((*result).error().is(std::errc::permission_denied));
    EXPECT_EQ(hash_of(p), before);
  }

  SmallFileSystem full(own_.path() / "full", "1m");
  SmallFileSystem tight(own_.path() / "tight", "1m");
  if (!full.mounted() || !tight.mounted()) GTEST_SKIP() << "no tmpfs could be mounted here: " << std::strerror(errno);
  {
    const fs::path p = copy("f.flac", own_.path() / "full");
    fill(p.parent_path(), 0);
    expect_untouched(attempt(p), "no room for the working copy");
  }
  {
    const fs::path p = copy("f.flac", own_.path() / "tight");
    fill(p.parent_path(), (fs::file_size(p) + 4095) / 4096 * 4096);
    const Outcome o = attempt(p);
    expect_untouched(o, "room for the copy but not for the tags");
    ASSERT_FALSE(o.result);
    // The copy was made; saving the grown tag into it is what failed.
    EXPECT_EQ(o.result.error().chain().find(" copy "), std::string::npos) << o.result.error().chain();
    EXPECT_NE(o.result.error().chain().find("No space left on device"), std::string::npos) << o.result.error().chain();
  }
}

TEST_F(TagWriter, AReadOnlyFolderLeavesTheFileAsItWas) {
  const fs::path folder = own_.path() / "ro";
  const fs::path p = copy("v24.mp3", folder);
  const std::uint64_t before = hash_of(p);
  // Permission bits stop everyone but the superuser; for the superuser the
  // folder must sit on a read-only mount.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  const bool bits_hold = ::access(folder.c_str(), W_OK) != 0;
  std::optional<SmallFileSystem> mount;
  if (!bits_hold) {
    fs::permissions(folder, fs::perms::owner_all);
    const std::string bytes = slurp(p);
    fs::remove(p);
    mount.emplace(folder, "1m");
    if (!mount->mounted()) GTEST_SKIP() << "no read-only folder can be had here";
    spit(p, bytes);
    ASSERT_TRUE(mount->make_read_only());
  }
  auto result = write_song_tags(p, song(), kTextTags, kFields, true);
  if (bits_hold) fs::permissions(folder, fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().chain().find(bits_hold ? "Permission denied" : "Read-only file system"), std::string::npos)
      << result.error().chain();
  EXPECT_EQ(hash_of(p), before);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"v24.mp3"});
}

// Another program (a tagger, a sync client) edits the file while our copy
// is being written: its edit must survive and the write must say so.
class EditsTheOriginal final : public folders::FileOpsHook {
 public:
  explicit EditsTheOriginal(fs::path original) : original_(std::move(original)) {}
  std::optional<base::Result<folders::FileHandle>> open_existing(const fs::path& p) override {
    if (p.filename().string().find(".tolvar-tmp.") != std::string::npos) {
      std::FILE* f = std::fopen(original_.c_str(), "ab");
      std::fputs("their edit", f);
      std::fclose(f);
    }
    return std::nullopt;
  }

 private:
  fs::path original_;
};

TEST_F(TagWriter, AnEditMadeWhileWritingIsNeverLost) {
  const fs::path p = copy("f.flac");
  ASSERT_TRUE(folders::install_file_ops_hook(std::make_unique<EditsTheOriginal>(p)));
  auto result = write_song_tags(p, song(), kTextTags, kFields, true);
  folders::detail::remove_file_ops_hook_for_tests();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().chain().find(p.string() + " changed while its tags were being written; nothing was written"),
            std::string::npos)
      << result.error().chain();
  EXPECT_TRUE(slurp(p).ends_with("their edit"));
  EXPECT_EQ(read_file_tags(p, false, true).title, "Old");
  EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"f.flac"});
}

TEST_F(TagWriter, TheFilesOwnerGroupAndModeStay) {
  const fs::path p = copy("f.flac");
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(p.c_str(), 12345, 23456), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  ASSERT_TRUE(write_song_tags(p, song(), kTextTags, kFields, true));
  struct stat after {};
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the write replaces the file";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// A user who may change the folder but not the file must not get round the
// file's permissions by having it replaced.
TEST_F(TagWriter, AFileThisUserMayNotWriteIsRefused) {
  if (::geteuid() != 0) {
    const fs::path p = copy("f.flac");
    ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
    const std::uint64_t before = hash_of(p);
    auto result = write_song_tags(p, song(), {}, {}, true);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().chain().find("Permission denied"), std::string::npos) << result.error().chain();
    EXPECT_EQ(hash_of(p), before);
    return;
  }
  // As the superuser, the write runs in a child that becomes "nobody", in a
  // folder anyone may change, on a file only its owner may write.
  fs::permissions(own_.path(), fs::perms::all);
  const fs::path p = copy("f.flac", own_.path() / "open");
  fs::permissions(p.parent_path(), fs::perms::all);
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  const std::uint64_t before = hash_of(p);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto result = write_song_tags(p, song(), {}, {}, true);
    if (result) ::_exit(1);
    ::_exit(result.error().chain().find("Permission denied") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write went through; 2: another error; 3: no such user";
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(hash_of(p), before);
  EXPECT_EQ(names_in(p.parent_path()), std::vector<std::string>{"f.flac"});
}

// A name near the file system's limit still gets a working copy: the
// marker shortens the copy's stem, never the file's own name.
TEST_F(TagWriter, ALongFileNameCanBeWritten) {
  std::string stem;
  while (stem.size() < 248) stem += "é";
  for (const std::string& name : {stem + ".flac", std::string(250, 'a') + ".flac"}) {
    const fs::path p = copy("f.flac", own_.path() / "long");
    const fs::path named = p.parent_path() / name;
    fs::rename(p, named);
    auto result = write_song_tags(named, song(), {}, {}, true);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(read_file_tags(named, false, true).title, "New Title");
    EXPECT_EQ(names_in(named.parent_path()), std::vector<std::string>{name});
    const std::string staged = staged_path_for(named).filename().string();
    EXPECT_LE(staged.size(), 255u);
    EXPECT_NE(staged_path_for(named), staged_path_for(named.parent_path() / (name.substr(0, name.size() - 6) + "b.flac")));
    fs::remove(named);
  }
}

// The readers and the writers take a file by one table of extensions, so a
// file one of them takes is never refused by the other as "not audio".
TEST_F(TagWriter, ReadersAndWritersAgreeOnExtensions) {
  struct Case {
    const char* seed;
    const char* name;
    std::optional<FileFormat> format;
    bool writable;
  };
  for (const auto& c : std::vector<Case>{
           {"info.wav", "x.WAVE", FileFormat::Wav, true},
           {"a.aiff", "x.afc", FileFormat::Aiff, true},
           {"f.flac", "x.Flac", FileFormat::Flac, true},
           {"x.aac", "x.aac", FileFormat::Aac, false},
           {"f.flac", "x.tta", FileFormat::TrueAudio, false},
           {"f.flac", "x.wma", FileFormat::Asf, false},
           {"f.flac", "x.flac2", std::nullopt, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_for_extension(c.name), c.format);
    EXPECT_EQ(probe_format(c.name).has_value(), c.format && c.format != FileFormat::OggFlac &&
                                                    c.format != FileFormat::TrueAudio && c.format != FileFormat::Asf);
    if (!c.writable) continue;
    const fs::path p = own_.path() / c.name;
    fs::copy_file(seeds_->path() / c.seed, p);
    auto written = write_song_tags(p, song(), {}, {}, true);
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(read_file_tags(p, false, true).title, "New Title");
  }
}

TEST_F(TagWriter, AnEncodersVendorStringStays) {
  const fs::path p = copy("f.flac");
  ASSERT_TRUE(write_song_tags(p, song(), {}, {}, true));
  EXPECT_NE(slurp(p).find("reference libFLAC"), std::string::npos);
  EXPECT_EQ(slurp(p).find("Tolvar"), std::string::npos);
}

}  // namespace
}  // namespace tolvar::meta::tags

// The tag editor runs these under its screen's lock, so they must stay
// short with a large pick: building the field rows, the save summary and the
// album tree for 5,000 picked songs, and one keystroke in the artist box.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "engine/tags/form.h"

namespace {

using namespace tolvar::engine::tags;

constexpr int kSongs = 5000;

std::vector<SongTags> make_songs() {
  std::vector<SongTags> out;
  for (int i = 0; i < kSongs; ++i) {
    SongTags s;
    s.id = i + 1;
    tolvar::core::store::TrackIdentity t;
    t.title = fmt::format("Song {}", i);
    t.artist = fmt::format("Artist {} feat. Guest {}", i % 300, i % 7);
    t.album = fmt::format("Album {}", i / 10);
    t.album_artist = fmt::format("Artist {}", i % 300);
    t.track_no = i % 10 + 1;
    s.current = t;
    s.stored = t;
    s.year = "1999";
    s.disc = i % 20 < 10 ? 1 : 2;
    s.path = fmt::format("/music/a{}/{}.flac", i / 10, i);
    s.tag_values = {{"MusicBrainz", "composer", fmt::format("Composer {}", i % 40)},
                    {"MusicBrainz", "label", "Label"},
                    {"Discogs", "discogs_label", "Label"},
                    {"MusicBrainz", "musicbrainz_trackid", fmt::format("rec-{}", i)},
                    {"MusicBrainz", "artists", fmt::format("Artist {}", i % 300)}};
    s.text_tags = {{"MusicBrainz", "genre", "recording", i % 2 ? "Rock" : "Pop", 1},
                   {"Last.fm", "genre", "release-group", "rock", 0.5f},
                   {"You", "genre", "recording", "Jazz", 1},
                   {"File", "mood", "recording", "Calm", 1}};
    s.file_tags = {{"title", t.title}, {"date", "1999-01-01"}};
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<SongRow> rows_of(const std::vector<SongTags>& songs) {
  std::vector<SongRow> rows;
  for (const auto& s : songs) {
    SongRow r;
    r.id = s.id;
    r.title = s.current->title;
    r.artist = s.current->artist;
    r.album = *s.current->album;
    r.album_key = "key-" + r.album;
    r.album_artist = *s.current->album_artist;
    r.disc = static_cast<std::uint64_t>(*s.disc);
    r.track = static_cast<std::uint64_t>(*s.current->track_no);
    r.path = s.path;
    r.tag_names = {"Rock", "Jazz"};
    rows.push_back(std::move(r));
  }
  return rows;
}

struct Fixture {
  std::vector<SongTags> songs = make_songs();
  TagForm form{std::nullopt, std::string("/music")};
  Fixture() {
    form.load_rows(rows_of(songs));
    form.set_filter("");
    for (const auto& s : songs) form.picked.insert(s.id);
    form.build_fields(songs);
    form.set_field(0, "New title");
    form.set_field(10, "Someone");
    for (int i = 0; i < 200; ++i) form.expanded.insert(TreeKey::album_key(fmt::format("key-Album {}", i)));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_BuildFields(benchmark::State& state) {
  auto& f = fixture();
  TagForm form{std::nullopt, std::string("/music")};
  form.load_rows(f.form.rows);
  form.set_filter("");
  form.picked = f.form.picked;
  for (auto _ : state) form.build_fields(f.songs);
}
BENCHMARK(BM_BuildFields)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveSummaryNow(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.form.save_summary_now());
}
BENCHMARK(BM_SaveSummaryNow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TreeView(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.form.tree_view());
}
BENCHMARK(BM_TreeView)->Unit(benchmark::kMillisecond)->UseRealTime();

// A keystroke: the draft changes, and the box's suggestions and view follow.
void BM_PeopleBoxKeystroke(benchmark::State& state) {
  auto& f = fixture();
  int n = 0;
  for (auto _ : state) {
    f.form.box_draft(0, ++n % 2 ? "art" : "arti");
    benchmark::DoNotOptimize(f.form.boxes_view());
  }
}
BENCHMARK(BM_PeopleBoxKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Type-ahead over a large tag vocabulary: one search per keystroke, as the tag
// editor runs it while the user types.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tagkey/genre_key.h"
#include "tagkey/tag_key_map.h"

namespace {

using tolvar::tagkey::kStandardFuzzyConfig;
using tolvar::tagkey::TagKeyMap;

constexpr std::size_t kTagCount = 20'000;
constexpr std::size_t kLimit = 20;

// A fixed pseudo-random sequence, so every run searches the same map.
struct Lcg {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  template <std::size_t N>
  const char* pick(const char* const (&list)[N]) { return list[next() % N]; }
};

// Tag names shaped like real ones: modifiers, genre words, separators,
// accented and non-Latin spellings, and a suffix that keeps most keys unique.
TagKeyMap make_vocabulary() {
  static const char* const kModifiers[] = {"", "Post", "Neo", "Dark", "Alt", "Progressive", "Melodic", "Ambient",
                                           "Experimental", "Indie", "Lo-Fi", "Deep", "Acid", "Nu", "Proto",
                                           "Symphonic", "Atmospheric", "Éthéré", "Tropical", "Минимал"};
  static const char* const kGenres[] = {"Rock", "Metal", "Pop", "House", "Techno", "Jazz", "Folk", "Hip-Hop",
                                        "Punk", "Soul", "Funk", "Trance", "Dub", "Drum & Bass", "R&B", "Electro",
                                        "Country", "Blues", "Disco", "Garage", "Synth-Pop", "Shoegaze", "Ska",
                                        "Reggae", "Grunge", "Kraut", "Schlager", "Chanson", "Fado", "Поп"};
  static const char* const kJoins[] = {" ", "-", " / ", " & ", " n "};
  TagKeyMap map(false);
  Lcg rng;
  std::size_t serial = 0;
  while (map.entries().size() < kTagCount) {
    std::string name = rng.pick(kModifiers);
    if (!name.empty()) name += rng.pick(kJoins);
    name += rng.pick(kGenres);
    if (rng.next() % 3 == 0) {
      name += rng.pick(kJoins);
      name += rng.pick(kGenres);
    }
    name += " " + std::to_string(++serial % 7919);
    const auto weight = static_cast<std::int64_t>(rng.next() % 1000);
    map.add(name, weight, static_cast<std::uint8_t>(1u << (rng.next() % 4)));
    // A second spelling for some, as several sources spell one tag differently.
    if (rng.next() % 4 == 0) map.add(tolvar::tagkey::fold_tag_text(name), 1, 0);
  }
  return map;
}

const TagKeyMap& vocabulary() {
  static const TagKeyMap map = make_vocabulary();
  return map;
}

// Arg(0) is the number of characters typed so far.
void typed(benchmark::State& state, std::string_view query) {
  const TagKeyMap& map = vocabulary();
  const auto typed_chars = static_cast<std::size_t>(state.range(0));
  const std::string prefix(query.substr(0, typed_chars));
  std::size_t found = 0;
  for (auto _ : state) {
    auto candidates = map.search(prefix, kLimit, kStandardFuzzyConfig);
    found = candidates.size();
    benchmark::DoNotOptimize(candidates);
  }
  state.SetLabel("'" + prefix + "' -> " + std::to_string(found));
}

void BM_TypeAheadPerKeystroke(benchmark::State& state) { typed(state, "progressive metal"); }
BENCHMARK(BM_TypeAheadPerKeystroke)->DenseRange(1, 17)->Unit(benchmark::kMicrosecond);

// A typo keeps the later keystrokes in the fuzzy branch.
void BM_TypeAheadWithTypo(benchmark::State& state) { typed(state, "progresive metla"); }
BENCHMARK(BM_TypeAheadWithTypo)->DenseRange(4, 16, 4)->Unit(benchmark::kMicrosecond);

void BM_ResolveTypo(benchmark::State& state) {
  const TagKeyMap& map = vocabulary();
  for (auto _ : state) benchmark::DoNotOptimize(map.resolve("Progresive Metla 12", kStandardFuzzyConfig));
}
BENCHMARK(BM_ResolveTypo)->Unit(benchmark::kMicrosecond);

void BM_GenreKey(benchmark::State& state) {
  const std::string names[] = {"Alternative Rock", "Rock 'n' Roll", "Ｈｉｐ\u3000Ｈｏｐ", "Électro-Pop", "Синти-поп"};
  for (auto _ : state) {
    for (const auto& n : names) benchmark::DoNotOptimize(tolvar::tagkey::genre_key(n));
  }
  state.SetItemsProcessed(state.iterations() * std::size(names));
}
BENCHMARK(BM_GenreKey);

}  // namespace

BENCHMARK_MAIN();

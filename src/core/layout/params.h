#pragma once
// The parameter block of every galaxy layout run, and its text form (the
// saved chart's key hashes that text, so it must not drift).

#include <cstdint>
#include <string>

namespace tolvar::core::layout {

// Which stars a local placement may move.
enum class AddMode : std::uint8_t { NewAndNeighbours = 0, NewOnly = 1 };

// Defaults are the chart's values; the chart sets `threads` to the
// machine's available parallelism.
struct Params {
  std::uint64_t k = 7;          // neighbours per song
  double kr = 1.0;              // repulsion strength
  double kg = 0.05;             // gravity strength
  double theta = 1.0;           // octree opening ratio
  double eta = 0.05;            // step = force / mass × eta
  double t0 = 0.1;              // start temperature of a full layout
  double cool = 0.98;           // temperature factor per iteration
  double tmin = 0.0001;         // final temperature
  std::uint64_t maxit = 3000;   // iteration cap
  double t0_local = 0.01;       // start temperature of local placement
  bool exact = false;           // pairwise repulsion instead of the octree
  bool degmass = false;         // mass = 1 + degree instead of 1
  double radius = 70.0;         // radius of the finished cloud
  AddMode add_mode = AddMode::NewAndNeighbours;
  std::uint64_t threads = 0;    // worker threads

  friend bool operator==(const Params&, const Params&) = default;
};

// "Params { k: 7, kr: 1.0, … threads: 0 }": fields in declaration order,
// floats as their shortest round-trip decimal in fixed notation with ".0" on
// whole numbers.
std::string params_text(const Params& params);

}  // namespace tolvar::core::layout

#pragma once
// Makes a music folder of many small files laid out as a real library is:
// artist folders, album folders, numbered songs in mixed formats.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::bench {

// Writes `files` small files below `root` (created when absent); returns the
// number of music files written.
std::size_t make_synthetic_library(const std::filesystem::path& root, std::size_t files);

// A generated library of `files` files in "Music" under a temporary folder
// of its own (named after the process), removed afterwards. The protected
// list is emptied so that nothing is left out of the walks.
struct TempLibrary {
  TempLibrary(const std::string& name, std::size_t files);
  ~TempLibrary();
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;
  std::string music() const { return (dir / "Music").string(); }

  std::filesystem::path dir;
  std::size_t files = 0;
};

// A library database in a temporary folder of its own (named after the
// process), filled once inside one transaction by `fill` and removed
// afterwards. `error` says why it couldn't be made or filled.
struct TempStore {
  TempStore(const std::string& name, const std::function<base::Result<void>(core::store::Store&)>& fill);
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  std::filesystem::path dir;
  std::unique_ptr<core::store::Store> db;
  std::string error;
};

// Fills a library database as a real one looks to the Library screen:
// `tracks` songs in albums of ten, five albums per artist; an album artist on
// a third of the albums; half the albums identified, the rest named by their
// own tags; genres from the user, MusicBrainz and Discogs; release and
// original dates; disc numbers from the catalogue and from files; some
// overrides and merges; an audio vector for every other song.
base::Result<void> fill_synthetic_library_db(core::store::Store& store, std::size_t tracks);

}  // namespace tolvar::bench

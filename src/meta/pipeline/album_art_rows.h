#pragma once
// A chosen cover recorded once for every album its songs belong to: the row
// that travels to the user's other devices (which fetch the picture from its
// address) and, when the picture was also written into the files, the note
// that this device's files carry it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tolvar::core::store {
class Store;
}

namespace tolvar::meta::pipeline {

// The albums of the songs at the given paths (matched exactly), each
// written once; the album keys written, sorted and distinct. Nothing is
// rolled back on an error: the writes are single statements.
base::Result<std::vector<std::string>> save_album_art(core::store::Store& store, std::span<const std::string> paths,
                                                      std::string_view url, std::string_view sha256,
                                                      std::string_view source, bool applied);

}  // namespace tolvar::meta::pipeline

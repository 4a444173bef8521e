#pragma once
// A music file opened for tag writing: the probe that takes its format from
// the file name, the tag library's in-memory file of that format, and a view
// of every tag block it carries (kind, entries, items, picture bytes). Only
// the writers include this; the tag library's types stay declared, not
// defined.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "meta/tags/field_map.h"
#include "meta/tags/tag_items.h"

namespace TagLib {
class File;
class IOStream;
namespace ID3v2 { class Tag; }
namespace Ogg { class XiphComment; }
namespace MP4 { class Tag; }
namespace APE { class Tag; }
}  // namespace TagLib

namespace tolvar::meta::tags {

// The format the file name's extension names, the way the writers probe.
std::optional<AudioFormat> probe_format(const std::filesystem::path& path);

struct OpenTagFile {
  AudioFormat format = AudioFormat::Mpeg;
  std::unique_ptr<TagLib::IOStream> stream;
  std::unique_ptr<TagLib::File> file;  // reads through `stream`, so goes first
  // The first failure of a write through the stream, when it can tell.
  std::function<std::optional<base::Error>()> write_fault;

  OpenTagFile();
  OpenTagFile(OpenTagFile&&) noexcept;
  OpenTagFile& operator=(OpenTagFile&&) noexcept;
  ~OpenTagFile();
};

// Opens the file for reading through the probe. Errors carry the context
// "read {}" with the path.
base::Result<OpenTagFile> open_tag_file(const std::filesystem::path& path);

// The same over a stream of our own; `shown` names the file in messages.
base::Result<OpenTagFile> open_tag_file_on(std::unique_ptr<TagLib::IOStream> stream, AudioFormat format,
                                           const std::filesystem::path& shown);

struct BlockView {
  TagKind kind;
  // Items plus pictures.
  std::size_t entries = 0;
  TagBlock items;
  std::vector<std::string> pictures;
};

// Every tag block the file carries, in the order the readers list them.
// `path` is where the file lies, for the AIFF text chunks the tag library
// does not read.
std::vector<BlockView> block_views(OpenTagFile& open, const std::filesystem::path& path);

// The format-specific tags; null when the format has none of that kind (or,
// without `create`, the file carries none).
TagLib::ID3v2::Tag* id3v2_tag_of(OpenTagFile& open, bool create);
TagLib::Ogg::XiphComment* xiph_of(OpenTagFile& open, bool create);
TagLib::MP4::Tag* mp4_tag_of(OpenTagFile& open);
TagLib::APE::Tag* ape_tag_of(OpenTagFile& open, bool create);

// The items of the block of the file's primary kind, or none.
std::optional<TagBlock> primary_block(OpenTagFile& open, const std::filesystem::path& path);

}  // namespace tolvar::meta::tags

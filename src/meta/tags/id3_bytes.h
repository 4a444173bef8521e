#pragma once
// Byte-level reading of ID3 tags straight from a file, for what the tag
// library either hides or cannot reach: the tag bytes at the start of a file
// (to repair them) and a bare ID3v1 tag when nothing else can be read.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvar::meta::tags {

// The 28-bit number in four synchsafe bytes (the low 7 bits of each, most
// significant first).
std::uint32_t synchsafe_at(std::string_view bytes, std::size_t at);
std::uint32_t big_endian_at(std::string_view bytes, std::size_t at);
void put_synchsafe(std::string& out, std::uint32_t value);
void put_big_endian(std::string& out, std::uint32_t value);

// Exactly `length` bytes at `offset`, or none when the seek fails, the range
// runs past the end of the file or the read comes up short.
std::optional<std::string> read_at(std::FILE* file, std::uint64_t offset, std::uint64_t length);

// Reads exactly `length` bytes at `offset`, or none: a file or bytes in memory.
using ReadBytes = std::function<std::optional<std::string>(std::uint64_t offset, std::uint64_t length)>;
ReadBytes read_from_file(std::FILE* file);
ReadBytes read_from_memory(std::string_view bytes);

// The file's size through its open handle, or none.
std::optional<std::uint64_t> file_size_of(std::FILE* file);

// Closes on scope exit.
struct FileCloser {
  void operator()(std::FILE* f) const { if (f != nullptr) std::fclose(f); }
};

// The ID3v2 tag at the start of the file: the 10-byte header and as many body
// bytes as its size says (plus 10 when it has a footer), no more than the file
// holds less 10. None when the file does not begin with "ID3" or cannot be read.
std::optional<std::string> sniff_id3(const std::filesystem::path& path);
std::optional<std::string> sniff_id3_from(const ReadBytes& read, std::uint64_t size);

struct Id3v1Fields {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> year;
  std::optional<std::uint8_t> track;
  friend bool operator==(const Id3v1Fields&, const Id3v1Fields&) = default;
};

// The ID3v1 tag in the last 128 bytes, read without the tag library: texts as
// Latin-1 up to the first NUL, trimmed, empty ones left out; the ID3v1.1
// track number when byte 125 is 0 and byte 126 is not. Comment and genre are
// not read. None when the file has no such tag or cannot be read.
std::optional<Id3v1Fields> read_id3v1_direct(const std::filesystem::path& path);
std::optional<Id3v1Fields> read_id3v1_from(const ReadBytes& read, std::uint64_t size);
// The same over the 128 bytes themselves.
std::optional<Id3v1Fields> parse_id3v1(std::string_view last128);

// The bytes of an ID3v2 tag appended at the end of an MPEG file, found by its
// "3DI" footer (before an ID3v1 tag if there is one), with the footer flag
// cleared so it reads as a tag of its own. None on any failure.
std::optional<std::string> appended_id3v2_bytes(const ReadBytes& read, std::uint64_t size);

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tolvar::meta::tags

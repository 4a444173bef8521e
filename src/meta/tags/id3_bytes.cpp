#include "meta/tags/id3_bytes.h"

#include <sys/stat.h>

#include <memory>

#include "meta/tags/tag_items.h"

namespace tolvar::meta::tags {

std::uint32_t synchsafe_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 7) | (static_cast<unsigned char>(b[at + i]) & 0x7Fu);
  return v;
}

std::uint32_t big_endian_at(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void put_synchsafe(std::string& out, std::uint32_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<char>((value >> shift) & 0x7F));
}

void put_big_endian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::optional<std::uint64_t> file_size_of(std::FILE* file) {
  struct stat st {};
  if (file == nullptr || fstat(fileno(file), &st) != 0 || st.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> read_at(std::FILE* file, std::uint64_t offset, std::uint64_t length) {
  // A length taken from damaged bytes must not become a huge allocation.
  auto size = file_size_of(file);
  if (!size || offset > *size || length > *size - offset) return std::nullopt;
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  if (length > 0 && std::fread(out.data(), 1, out.size(), file) != out.size()) return std::nullopt;
  return out;
}

ReadBytes read_from_file(std::FILE* file) {
  return [file](std::uint64_t offset, std::uint64_t length) { return read_at(file, offset, length); };
}

ReadBytes read_from_memory(std::string_view bytes) {
  return [bytes](std::uint64_t offset, std::uint64_t length) -> std::optional<std::string> {
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return std::string(bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
  };
}

std::optional<std::string> sniff_id3_from(const ReadBytes& read, std::uint64_t size) {
  if (size < 10) return std::nullopt;
  auto header = read(0, 10);
  if (!header || header->compare(0, 3, "ID3") != 0) return std::nullopt;
  std::uint64_t body = synchsafe_at(*header, 6);
  if (static_cast<unsigned char>((*header)[5]) & 0x10) body += 10;
  if (body > size - 10) body = size - 10;
  auto rest = read(10, body);
  if (!rest) return std::nullopt;
  return *header + *rest;
}

std::optional<std::string> sniff_id3(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  auto size = file_size_of(f.get());
  if (!size) return std::nullopt;
  return sniff_id3_from(read_from_file(f.get()), *size);
}

std::optional<std::string> appended_id3v2_bytes(const ReadBytes& read, std::uint64_t size) {
  std::uint64_t end = size;
  if (size > 127) {
    auto tag = read(size - 128, 3);
    if (!tag) return std::nullopt;
    if (*tag == "TAG") end = size - 128;
  }
  if (end < 10) return std::nullopt;
  auto footer = read(end - 10, 10);
  if (!footer || footer->compare(0, 3, "3DI") != 0) return std::nullopt;
  const std::uint64_t s = synchsafe_at(*footer, 6);
  if (end < s + 20) return std::nullopt;
  auto bytes = read(end - s - 20, s + 10);
  if (!bytes || bytes->compare(0, 3, "ID3") != 0) return std::nullopt;
  (*bytes)[5] = static_cast<char>(static_cast<unsigned char>((*bytes)[5]) & ~0x10u);
  return bytes;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {
std::optional<std::string> v1_text(std::string_view field) {
  auto nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  std::string text(trim_ws(latin1_to_utf8(field)));
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

std::optional<Id3v1Fields> parse_id3v1(std::string_view b) {
  if (b.size() != 128 || b.substr(0, 3) != "TAG") return std::nullopt;
  Id3v1Fields f;
  f.title = v1_text(b.substr(3, 30));
  f.artist = v1_text(b.substr(33, 30));
  f.album = v1_text(b.substr(63, 30));
  f.year = v1_text(b.substr(93, 4));
  if (b[125] == '\0' && b[126] != '\0') f.track = static_cast<std::uint8_t>(b[126]);
  return f;
}

std::optional<Id3v1Fields> read_id3v1_from(const ReadBytes& read, std::uint64_t size) {
  if (size <= 127) return std::nullopt;
  auto tail = read(size - 128, 128);
  if (!tail) return std::nullopt;
  return parse_id3v1(*tail);
}

std::optional<Id3v1Fields> read_id3v1_direct(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  auto size = file_size_of(f.get());
  if (!size) return std::nullopt;
  return read_id3v1_from(read_from_file(f.get()), *size);
}

}  // namespace tolvar::meta::tags

#include "core/layout/edge_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "base/whole_file.h"
#include "core/store/store.h"

namespace tolvar::core::layout {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::optional<std::uint32_t> take_u32(std::span<const unsigned char>& cursor) {
  if (cursor.size() < 4) return std::nullopt;
  const std::uint32_t v = static_cast<std::uint32_t>(cursor[0]) | (static_cast<std::uint32_t>(cursor[1]) << 8) |
                          (static_cast<std::uint32_t>(cursor[2]) << 16) | (static_cast<std::uint32_t>(cursor[3]) << 24);
  cursor = cursor.subspan(4);
  return v;
}

void put_graph(std::string& out, const EdgeGraph& g) {
  put_u32(out, static_cast<std::uint32_t>(g.pairs.size()));
  for (const auto& [from, to] : g.pairs) {
    put_u32(out, from);
    put_u32(out, to);
  }
  for (float w : g.weights) put_u32(out, std::bit_cast<std::uint32_t>(w));
}

void log_unsaved(std::string_view why) {
  base::log_line(fmt::format("galaxy: the edge file couldn't be saved ({}); the next start works the edges out again",
                             why));
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> edge_file_path(const store::Store& store) {
  auto name = store.db().filename();
  if (!name) return std::nullopt;
  return std::filesystem::path(*name + ".galaxy-edges");
}

void write_edge_file(const std::filesystem::path& path, std::string_view key, const EdgeGraph& sound,
                     const EdgeGraph& text) {
  std::string bytes;
  bytes.reserve(20 + key.size() + 12 * (sound.pairs.size() + text.pairs.size()));
  bytes.append(kEdgeFileMagic);
  put_u32(bytes, static_cast<std::uint32_t>(key.size()));
  bytes.append(key);
  put_graph(bytes, sound);
  put_graph(bytes, text);

  const std::string tmp = path.native() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_unsaved(std::strerror(errno));
    return;
  }
  const bool written = write_all(fd, bytes);
  const int write_errno = errno;
  if (::close(fd) != 0 && written) {
    log_unsaved(std::strerror(errno));
    return;
  }
  if (!written) {
    log_unsaved(std::strerror(write_errno));
    return;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) log_unsaved(std::strerror(errno));
}

std::optional<EdgeGraph> read_edge_graph(std::span<const unsigned char>& cursor) {
  const auto n = take_u32(cursor);
  if (!n) return std::nullopt;
  const std::uint64_t count = *n;
  if (cursor.size() / 12 < count) return std::nullopt;
  EdgeGraph g;
  g.pairs.reserve(count);
  g.weights.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto from = *take_u32(cursor);
    const auto to = *take_u32(cursor);
    g.pairs.emplace_back(from, to);
  }
  for (std::uint64_t i = 0; i < count; ++i) g.weights.push_back(std::bit_cast<float>(*take_u32(cursor)));
  return g;
}

std::optional<std::pair<EdgeGraph, EdgeGraph>> read_edge_file(const std::filesystem::path& path,
                                                              std::string_view key) {
  auto read = base::read_whole_file(path, kEdgeFileMaxBytes);
  if (!read) return std::nullopt;
  std::span<const unsigned char> cursor(reinterpret_cast<const unsigned char*>(read->data()), read->size());
  if (cursor.size() < kEdgeFileMagic.size() ||
      std::memcmp(cursor.data(), kEdgeFileMagic.data(), kEdgeFileMagic.size()) != 0) {
    return std::nullopt;
  }
  cursor = cursor.subspan(kEdgeFileMagic.size());
  const auto length = take_u32(cursor);
  if (!length || cursor.size() < *length) return std::nullopt;
  if (*length != key.size() || std::memcmp(cursor.data(), key.data(), key.size()) != 0) return std::nullopt;
  cursor = cursor.subspan(*length);
  auto sound = read_edge_graph(cursor);
  if (!sound) return std::nullopt;
  auto text = read_edge_graph(cursor);
  if (!text || !cursor.empty()) return std::nullopt;
  return std::pair{std::move(*sound), std::move(*text)};
}

}  // namespace tolvar::core::layout

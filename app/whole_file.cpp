#include "app/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/whole_file.h"

namespace tolvar::app {

bool write_whole_file(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  auto text = base::read_whole_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tolvar::app

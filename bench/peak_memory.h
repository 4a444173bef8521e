#pragma once
// The process's peak resident memory so far, for the benches that report it.

#include <cstdlib>
#include <fstream>
#include <string>

namespace tolvar::bench {

// VmHWM of /proc/self/status in MiB; 0 where it can't be read.
inline double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

}  // namespace tolvar::bench

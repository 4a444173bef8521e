#pragma once
// Real ALSA in tests without a sound card: the test writes an ALSA
// configuration of file-over-null devices into its own folder and re-runs
// its own binary with ALSA_CONFIG_PATH set before any ALSA call, so that the
// configuration is read fresh. The child's tests skip unless they were
// started that way.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvar::platform::alsa::testing_support {

inline constexpr const char* kChildDirEnv = "TOLVAR_ALSA_TEST_DIR";

// The folder the parent made, in a child; empty in a normal run.
inline std::filesystem::path child_dir() {
  const char* dir = std::getenv(kChildDirEnv);
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

// "default" writes default.raw; "tolvar_a" and "tolvar_b" (hinted as "Speaker
// A" and "Speaker B") write a.raw and b.raw; "tolvar_c" and "tolvar_d",
// unhinted, write c.raw and d.raw; "tolvar_card7" is a hinted hardware
// device that never opens.
inline void write_alsa_config(const std::filesystem::path& dir) {
  auto file_device = [&](const std::string& name, const std::string& file, const std::string& hint) {
    std::string text = "pcm." + name + " {\n  type file\n  slave { pcm { type null } }\n  file \"" +
                       (dir / file).string() + "\"\n  format \"raw\"\n";
    if (!hint.empty()) text += "  hint { show on description \"" + hint + "\" }\n";
    return text + "}\n";
  };
  std::ofstream out(dir / "asound.conf");
  out << file_device("!default", "default.raw", "");
  out << file_device("tolvar_a", "a.raw", "Speaker A\nFront");
  out << file_device("tolvar_b", "b.raw", "Speaker B");
  out << file_device("tolvar_c", "c.raw", "");
  out << file_device("tolvar_d", "d.raw", "");
  out << "pcm.tolvar_card7 {\n  type hw\n  card 7\n  hint { show on description \"Card Seven\" }\n}\n";
}

// Runs this test binary again on `filter` inside `dir`'s configuration;
// answers the child's exit status (0 when its tests passed).
inline int run_child(const std::filesystem::path& dir, const std::string& filter) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    setenv(kChildDirEnv, dir.c_str(), 1);
    const std::string arg = "--gtest_filter=" + filter;
    execl("/proc/self/exe", "child", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A folder of its own for one test, removed with it.
class ChildFolder {
 public:
  ChildFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvar-alsa-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ChildFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ChildFolder(const ChildFolder&) = delete;
  ChildFolder& operator=(const ChildFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvar::platform::alsa::testing_support

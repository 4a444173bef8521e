#include "base/testing/files.h"
#include "base/service_keys.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace tolvar::base {
namespace {

using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "tolvar-keys-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

TEST(ReadKeyFile, TakesTheFirstLineForTheName) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"blanks and quotes trimmed, inner blanks kept", "  ACOUSTID_KEY  =  \" a b \"  \n", " a b "},
      {"value holding =", "ACOUSTID_KEY=a=b==\n", "a=b=="},
      {"carriage return before the line feed", "ACOUSTID_KEY=abc\r\nX=1\n", "abc"},
      {"last line without a line feed", "X=1\nACOUSTID_KEY=abc", "abc"},
      {"byte-order mark at the start", "\xEF\xBB\xBF" "ACOUSTID_KEY=abc\n", "abc"},
      {"single quotes stay", "ACOUSTID_KEY='abc'\n", "'abc'"},
      {"lower-case name is another key", "acoustid_key=abc\n", std::nullopt},
      {"no comment syntax", "#ACOUSTID_KEY=abc\n", std::nullopt},
      {"no export prefix", "export ACOUSTID_KEY=abc\n", std::nullopt},
      {"line without =", "ACOUSTID_KEY\n", std::nullopt},
      // The first line for the name decides, even when it is empty.
      {"only quotes end the file's answer", "ACOUSTID_KEY=\"\"\nACOUSTID_KEY=real\n", std::nullopt},
      {"empty value ends the file's answer", "ACOUSTID_KEY=\nACOUSTID_KEY=real\n", std::nullopt},
  };
  Scratch dir;
  for (const auto& c : cases) {
    write_file(dir / "keys.env", c.file);
    auto r = read_key_file(dir / "keys.env", "ACOUSTID_KEY");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.value) << c.what;
  }
}

TEST(ReadKeyFile, MissingOrNotUtf8IsUnreadable) {
  Scratch dir;
  EXPECT_FALSE(read_key_file(dir / "none.env", "K"));
  write_file(dir / "bad.env", "K=caf\xE9\n");
  EXPECT_FALSE(read_key_file(dir / "bad.env", "K"));
}

class KeyOrder : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  fs::path program() const { return dir_ / "bin"; }
  std::optional<FoundKey> find(const std::string& name) const {
    return KeyLookup(env_, data(), program()).find(name);
  }

  Scratch dir_;
  MapEnv env_;
};

TEST_F(KeyOrder, EnvironmentThenDataKeysThenDataDotEnvThenProgram) {
  write_file(data() / "keys.env", "A=data-keys\n");
  write_file(data() / ".env", "A=data-dot\nB=data-dot\n");
  write_file(program() / "keys.env", "A=prog\nB=prog\nC=prog\n");
  env_.set("A", "from-env");

  EXPECT_EQ(find("A")->value, "from-env");
  EXPECT_FALSE(find("A")->file);
  env_.set("A", "");  // an empty value doesn't hide the files
  EXPECT_EQ(find("A")->value, "data-keys");
  EXPECT_EQ(find("A")->file, data() / "keys.env");
  EXPECT_EQ(find("B")->file, data() / ".env");
  EXPECT_EQ(find("C")->file, program() / "keys.env");
  EXPECT_FALSE(find("D"));
}

TEST_F(KeyOrder, AnEmptyValueEndsOnlyItsOwnFile) {
  write_file(data() / "keys.env", "A=\nA=later\n");
  write_file(data() / ".env", "A=next-file\n");
  EXPECT_EQ(find("A")->value, "next-file");
}

TEST_F(KeyOrder, NeverReadsTheWorkingFolderOrItsParents) {
  write_file(dir_ / "work" / "deeper" / "x", "");
  write_file(dir_ / "work" / ".env", "A=planted\n");
  write_file(dir_ / "work" / "deeper" / ".env", "A=planted\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir_ / "work" / "deeper");
  const auto found = find("A");
  fs::current_path(before);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace tolvar::base

#include "base/sha256_file.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/files.h"

namespace tolvar::base {
namespace {

TEST(Sha256FileTest, DigestsMatchKnownValuesAndMissingFilesFail) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-sha-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  struct Case {
    std::string bytes;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read, so the pieces are joined.
      {std::string((1 << 20) + 3, 'a'), "f5e25b6b994188fdb721357d459785dc479934edfd40f95658a45ab2ce2d8027"},
  };
  for (const auto& c : cases) {
    const auto file = dir / "f";
    test_support::write_file(file, c.bytes);
    const auto got = sha256_file(file);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.digest);
  }
  EXPECT_FALSE(sha256_file(dir / "absent"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tolvar::base

#include "core/models/model_files.h"

#include <gtest/gtest.h>

#include "base/sha256_file.h"
#include "base/testing/files.h"
#include "core/testing/temp_dir.h"

namespace tolvar::core::models {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// "abc" and "abd": same length, one byte apart.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class ModelFilesTest : public ::testing::Test {
 protected:
  // Counts the files it hashes, so a test can see when the cache spared one.
  DigestFn counting() {
    return [this](const fs::path& file) {
      ++hashed_;
      return base::sha256_file(file);
    };
  }
  tolvar::testing::TempDir dir_;
  int hashed_ = 0;
};

TEST_F(ModelFilesTest, DigestRowsAreHashedOnceUntilTheFileChanges) {
  const std::vector<ModelFile> rows = {{"a.onnx", 3, kAbc}, {"b.json", 4, ""}};
  const fs::path folder = dir_.path();
  EXPECT_EQ(models_to_fetch(folder, rows, counting()), rows);
  EXPECT_EQ(hashed_, 0);  // nothing there: nothing to hash

  write_file(folder / "a.onnx", "abc");
  write_file(folder / "b.json", "wxyz");  // no digest yet: its length is enough
  EXPECT_TRUE(models_to_fetch(folder, rows, counting()).empty());
  EXPECT_EQ(hashed_, 1);
  EXPECT_TRUE(models_to_fetch(folder, rows, counting()).empty());
  EXPECT_EQ(hashed_, 1);  // unchanged since it was found intact

  // One changed byte: the size still matches, the new time sends it to the hash.
  write_file(folder / "a.onnx", "abd");
  fs::last_write_time(folder / "a.onnx", fs::last_write_time(folder / "a.onnx") + std::chrono::seconds(2));
  EXPECT_EQ(models_to_fetch(folder, rows, counting()), (std::vector<ModelFile>{rows[0]}));
  EXPECT_EQ(hashed_, 2);

  // A digest that fails lists the row.
  write_file(folder / "a.onnx", "abc");
  EXPECT_EQ(models_to_fetch(folder, rows, [](const fs::path&) -> base::Result<std::string> {
              return base::fail("unreadable");
            }),
            (std::vector<ModelFile>{rows[0]}));
  EXPECT_TRUE(missing_models_among(folder, rows).empty());
}

TEST_F(ModelFilesTest, PresenceComparesLengthsOnlyAndTheTableTotalsItsMegabytes) {
  const std::vector<ModelFile> rows = {{"a.onnx", 3, kAbc}, {"b.json", 4, ""}};
  EXPECT_FALSE(models_present(dir_.path(), rows));
  write_file(dir_ / "a.onnx", "xyz");  // wrong bytes, right length
  write_file(dir_ / "b.json", "abc");  // one byte short
  EXPECT_FALSE(models_present(dir_.path(), rows));
  write_file(dir_ / "b.json", "abcd");
  EXPECT_TRUE(models_present(dir_.path(), rows));
  EXPECT_TRUE(models_present(dir_.path(), {}));

  EXPECT_EQ(total_megabytes(model_files()), 193u);
  EXPECT_EQ(total_megabytes({}), 0u);
  EXPECT_EQ(total_megabytes({{"x", 1'499'999, ""}}), 1u);
  EXPECT_EQ(total_megabytes({{"x", 1'500'000, ""}}), 2u);
}

}  // namespace
}  // namespace tolvar::core::models

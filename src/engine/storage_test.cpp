#include "engine/storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/folders/folder_state.h"
#include "core/testing/temp_dir.h"

namespace tolvar::engine {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

void write_size(const fs::path& p, std::size_t size, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, fill);
}

class StorageTest : public ::testing::Test {
 protected:
  ~StorageTest() override { core::folders::detail::reset_folder_state_for_tests(); }
  testing::TempDir dir_;
};

TEST_F(StorageTest, DevelopmentStoreTakesEveryPlaceFromTheEnvironment) {
  base::MapEnv env(Vars{{"TOLVAR_DB", "/dev/lib/library.db"},
                    {"TOLVAR_ROOTS", "  /m/one ;; /m/two\t;"},
                    {"TOLVAR_MODELS", "/nowhere/models"}});
  auto s = resolve_storage(env);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->db, "/dev/lib/library.db");
  EXPECT_EQ(s->data, "/dev/lib");
  EXPECT_EQ(s->roots, (std::vector<fs::path>{"/m/one", "/m/two"}));
  EXPECT_EQ(s->models, "/nowhere/models");  // even when it doesn't exist
  EXPECT_FALSE(s->paths);

  env.set("TOLVAR_DATA", "/elsewhere");
  env.set("TOLVAR_ROOTS", "/m/caf\xE9");  // not valid text
  s = resolve_storage(env);
  EXPECT_EQ(s->data, "/elsewhere");
  EXPECT_TRUE(s->roots.empty());

  s = resolve_storage(base::MapEnv(Vars{{"TOLVAR_DB", "/dev/lib/library.db"}}));
  EXPECT_TRUE(s->roots.empty());
  EXPECT_FALSE(fs::exists("/dev/lib"));  // nothing is created
}

TEST_F(StorageTest, NormalModeLoadsTheDataFolder) {
  const fs::path data = dir_ / "share" / "Tolvar";
  base::MapEnv env(Vars{{"TOLVAR_DATA", data.string()}, {"TOLVAR_DEFAULT_ROOT", (dir_ / "Music").string()}});
  auto s = resolve_storage(env);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->data, data);
  EXPECT_EQ(s->db, data / "library.db");
  EXPECT_EQ((fs::status(data).permissions() & fs::perms::all), fs::perms::owner_all);
  ASSERT_TRUE(s->paths);
  EXPECT_FALSE(s->paths->music_root_chosen);
  EXPECT_EQ(s->roots, (std::vector<fs::path>{dir_ / "Music" / "Library", dir_ / "Music" / "Inbox"}));
  EXPECT_EQ(s->models, s->paths->models);

  env.set("TOLVAR_MODELS", "/nowhere/models");
  EXPECT_EQ(resolve_storage(env)->models, "/nowhere/models");

  // Owner-only even when named with a trailing slash.
  const fs::path other = dir_ / "other";
  env.set("TOLVAR_DATA", other.string() + "/");
  ASSERT_TRUE(resolve_storage(env));
  EXPECT_EQ((fs::status(other).permissions() & fs::perms::all), fs::perms::owner_all);
}

TEST_F(StorageTest, TheDesktopDataFolderHoldsTolvar) {
  base::MapEnv env(Vars{{"HOME", dir_.path().string()}, {"TOLVAR_DEFAULT_ROOT", "/m"}});
  auto paths = data_dir_or_error(env);
  ASSERT_TRUE(paths) << paths.error().chain();
  EXPECT_EQ(paths->data, dir_ / ".local" / "share" / "Tolvar");

  env.set("XDG_DATA_HOME", (dir_ / "xdg").string());
  EXPECT_EQ(data_dir_or_error(env)->data, dir_ / "xdg" / "Tolvar");
}

TEST_F(StorageTest, NoDataFolderAnywhere) {
  auto s = resolve_storage(base::MapEnv{});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "no data dir");
}

TEST_F(StorageTest, ModelsFolderIsSearchedUpToThreeFoldersAboveTheProgram) {
  const fs::path top = dir_ / "a";
  const fs::path bin = top / "b" / "c" / "d" / "bin";
  fs::create_directories(bin);
  const fs::path data = dir_ / "data";
  EXPECT_EQ(models_next_to_program(bin, data), data / "models");
  EXPECT_EQ(models_next_to_program(std::nullopt, data), data / "models");

  write_size(top / "models" / "mert-v1-95m-int8.onnx", 1);  // the next folder up: too far
  EXPECT_EQ(models_next_to_program(bin, data), data / "models");
  write_size(top / "b" / "models" / "mert-v1-95m-int8.onnx", 1);  // the great-grandparent
  EXPECT_EQ(models_next_to_program(bin, data), top / "b" / "models");
  write_size(bin.parent_path() / "models" / "mert-v1-95m-int8.onnx", 1);  // "bin" beside "models"
  EXPECT_EQ(models_next_to_program(bin, data), bin.parent_path() / "models");
}

TEST_F(StorageTest, ModelFilesAreCheckedBySizeInTableOrder) {
  const auto real = model_files();
  ASSERT_EQ(real.size(), 3u);
  EXPECT_EQ(real[0], (ModelFile{"mert-v1-95m-int8.onnx", 122'218'254, ""}));
  EXPECT_EQ(real[1], (ModelFile{"bge-small-en-v1.5-int8.onnx", 69'666'420, ""}));
  EXPECT_EQ(real[2], (ModelFile{"bge-small-en-v1.5.tokenizer.json", 711'396, ""}));

  const std::vector<ModelFile> table = {{"audio.onnx", 10, ""}, {"text.onnx", 20, ""}, {"tok.json", 5, ""}};
  set_model_files(table);
  const fs::path models = dir_ / "models";
  EXPECT_EQ(missing_models(models), table);

  write_size(models / "audio.onnx", 10);
  write_size(models / "text.onnx", 19);  // one byte short
  write_size(models / "tok.json", 5);
  EXPECT_EQ(missing_models(models), (std::vector<ModelFile>{table[1]}));
  write_size(models / "text.onnx", 20);
  EXPECT_TRUE(missing_models(models).empty());

  fs::remove(models / "audio.onnx");
  fs::remove(models / "tok.json");
  EXPECT_EQ(missing_models_among(models, {table[2], table[0]}), (std::vector<ModelFile>{table[2], table[0]}));
  set_model_files(real);
}

}  // namespace
}  // namespace tolvar::engine

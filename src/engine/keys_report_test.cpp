#include "base/testing/files.h"
#include "engine/keys_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/testing/temp_dir.h"

namespace tolvar::engine {
namespace {

using ::tolvar::test_support::write_file;

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string>;

TEST(KeysReport, NamesTheFileTheLookupUses) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  write_file(data / "keys.env", "ACOUSTID_KEY=abc\nLASTFM_API_KEY=\n");
  write_file(data / ".env", "LASTFM_API_KEY=xyz\nDISCOGS_KEY=k\n");
  base::MapEnv env(Vars{{"ACOUSTID_KEY", ""}});

  EXPECT_EQ(key_source(env, data, std::nullopt, "ACOUSTID_KEY"), (data / "keys.env").string());
  // An empty value ends the search in keys.env; .env in the data folder is next.
  EXPECT_EQ(key_source(env, data, std::nullopt, "LASTFM_API_KEY"), (data / ".env").string());
  env.set("LASTFM_API_KEY", "set");
  EXPECT_EQ(key_source(env, data, std::nullopt, "LASTFM_API_KEY"), "environment");

  // Only DISCOGS_KEY, without its secret or a token.
  EXPECT_EQ(keys_log_text(data, env),
            "keys: ACOUSTID_KEY " + (data / "keys.env").string() + " · LASTFM_API_KEY environment · Discogs NOT FOUND");
  env.set("DISCOGS_SECRET", "s");
  EXPECT_EQ(keys_log_text(data, env).substr(keys_log_text(data, env).rfind("Discogs")), "Discogs set");
}

TEST(KeysReport, NothingAnywhere) {
  testing::TempDir dir;
  EXPECT_EQ(keys_log_text(dir / "empty", base::MapEnv{}),
            "keys: ACOUSTID_KEY NOT FOUND · LASTFM_API_KEY NOT FOUND · Discogs NOT FOUND");
}

TEST(KeysReport, TolvarDataOverridesTheGivenFolder) {
  testing::TempDir dir;
  write_file(dir / "real" / "keys.env", "ACOUSTID_KEY=abc\n");
  base::MapEnv env(Vars{{"TOLVAR_DATA", (dir / "real").string()}});
  EXPECT_NE(keys_log_text(dir / "given", env).find((dir / "real" / "keys.env").string()), std::string::npos);
}

}  // namespace
}  // namespace tolvar::engine

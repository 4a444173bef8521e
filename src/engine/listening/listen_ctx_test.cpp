#include "engine/listening/listen_ctx.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/store.h"
#include "core/testing/temp_dir.h"
#include "meta/services/cache_client.h"

namespace tolvar::engine::listening {
namespace {

class ListenCtxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = core::store::Store::open(dir_ / "library.db");
    ASSERT_TRUE(s) << s.error().chain();
    store_.emplace(std::move(*s));
  }
  void TearDown() override { meta::services::install_install_key_source({}); }

  tolvar::testing::TempDir dir_;
  std::optional<core::store::Store> store_;
  base::MapEnv vars_;
};

// The cache's address comes from the environment, else the data folder's key
// files, else the vendor's own; without an identity there is no client.
TEST_F(ListenCtxTest, TheCacheAddressIsLookedUpLikeAKey) {
  std::vector<std::string> asked;
  meta::services::install_install_key_source(
      [&](std::string_view base,
          const std::optional<std::filesystem::path>& data_folder) -> base::Result<meta::services::CacheClient> {
        // The identity is the one kept in the data folder.
        EXPECT_EQ(data_folder, std::optional<std::filesystem::path>(dir_.path()));
        asked.emplace_back(base);
        return meta::services::CacheClient{std::string(base), "install-1", "secret"};
      });

  auto from_default = listen_ctx_new(*store_, dir_ / "models", dir_.path(), true, vars_);
  ASSERT_TRUE(from_default);
  ASSERT_TRUE(from_default->cache);
  EXPECT_EQ(from_default->cache->base_address(), meta::services::kDefaultCacheUrl);
  EXPECT_EQ(from_default->store, &*store_);

  std::ofstream(dir_ / "keys.env") << "TOLVAR_CACHE_URL=http://127.0.0.1:8123\n";
  auto from_file = listen_ctx_new(*store_, dir_ / "models", dir_.path(), true, vars_);
  ASSERT_TRUE(from_file && from_file->cache);
  EXPECT_EQ(from_file->cache->base_address(), "http://127.0.0.1:8123");

  vars_.set("TOLVAR_CACHE_URL", "http://127.0.0.1:9000");
  auto from_env = listen_ctx_new(*store_, dir_ / "models", dir_.path(), true, vars_);
  ASSERT_TRUE(from_env && from_env->cache);
  EXPECT_EQ(from_env->cache->base_address(), "http://127.0.0.1:9000");
  // Until vectors can be fetched, no song is said to come from the cache.
  EXPECT_EQ(from_env->cache->cache_recording_for(*store_, 1, 25).value(), std::nullopt);
  EXPECT_FALSE(from_env->cache->vectors_for_recording("r", "m", "v1", 25));

  meta::services::install_install_key_source({});
  auto without = listen_ctx_new(*store_, dir_ / "models", dir_.path(), true, vars_);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->cache);
  EXPECT_EQ(asked.size(), 3u);
}

}  // namespace
}  // namespace tolvar::engine::listening

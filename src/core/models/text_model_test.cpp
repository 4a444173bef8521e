#include "core/models/text_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "base/testing/files.h"
#include "core/models/test_onnx.h"
#include "core/testing/temp_dir.h"
#include "platform/tokenizer/test_tokenizer.h"

namespace tolvar::core::models {
namespace {

using namespace testing;

class TextModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = ort_environment();
    ASSERT_TRUE(e) << e.error().chain();
    env_ = *e;
    write_text_model(model_, 384);
    test_support::write_file(tokenizer_, platform::tokenizer::testing::tiny_tokenizer().dump());
  }

  TextModel load() {
    auto m = load_text_model(env_, model_, tokenizer_);
    EXPECT_TRUE(m) << m.error().chain();
    return std::move(m).value();
  }

  tolvar::testing::TempDir dir_;
  EnvHandle env_;
  std::filesystem::path model_ = dir_ / "text.onnx";
  std::filesystem::path tokenizer_ = dir_ / "tokenizer.json";
};

// What the fixture answers for these ids with the mask all 1.
void expect_vector_of(const std::vector<float>& v, const std::vector<std::int64_t>& ids, const std::string& what) {
  ASSERT_EQ(v.size(), kTextVecLen) << what;
  const double mean = std::accumulate(ids.begin(), ids.end(), 0.0) / static_cast<double>(ids.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    ASSERT_NEAR(v[i], mean * layers_weight(i) + layers_bias(i), 1e-3) << what << " at " << i;
  }
}

TEST_F(TextModelTest, EmbedsTheTokenizedTextWithAFullMask) {
  TextModel m = load();
  std::string words;
  for (int i = 0; i < 2000; ++i) words += " song";
  std::vector<std::int64_t> capped(kTextMaxTokens, 7);  // "song" is 7
  capped.front() = 2;                                    // [CLS]; the cut drops [SEP]
  struct Case {
    std::string text;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"The Song", {2, 8, 7, 3}},
      {"", {2, 3}},  // only the specials, still a vector
      {words, capped},
  };
  for (const Case& c : cases) {
    auto v = embed_text(m, c.text);
    ASSERT_TRUE(v) << v.error().chain();
    expect_vector_of(*v, c.ids, c.text.substr(0, 20));
  }
}

TEST_F(TextModelTest, AModelOfAnotherWidthFailsEveryText) {
  write_text_model(model_, 768);
  TextModel m = load();
  for (const char* text : {"hello", ""}) {
    auto v = embed_text(m, text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "text model returned 768 values");
  }
}

TEST_F(TextModelTest, LoadingErrors) {
  auto no_model = load_text_model(env_, dir_ / "none.onnx", tokenizer_);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().text(), "File at `" + (dir_ / "none.onnx").string() + "` does not exist");

  auto no_tokenizer = load_text_model(env_, model_, dir_ / "none.json");
  ASSERT_FALSE(no_tokenizer);
  EXPECT_EQ(no_tokenizer.error().text(), "tokenizer: No such file or directory");

  auto definition = platform::tokenizer::testing::tiny_tokenizer();
  definition["model"]["type"] = "Unigram";
  test_support::write_file(tokenizer_, definition.dump());
  auto unsupported = load_text_model(env_, model_, tokenizer_);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text(), "tokenizer: unsupported model Unigram");
}

}  // namespace
}  // namespace tolvar::core::models

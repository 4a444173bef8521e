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

// A text model of the real one's inputs: value i of the output is
// mean(input_ids × attention_mask) × weight(i) + mean(attention_mask) × bias(i),
// so a test can tell the ids and the mask the model was given from the numbers.
void write_text_model(const std::filesystem::path& path, std::int64_t width) {
  std::vector<float> weights(static_cast<std::size_t>(width)), biases(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i) {
    weights[i] = layers_weight(i);
    biases[i] = layers_bias(i);
  }
  std::string graph;
  pb::bytes_field(graph, 1, node("Cast", {"input_ids"}, "ids_f", {{"to", {kFloat}, false}}));
  pb::bytes_field(graph, 1, node("Cast", {"attention_mask"}, "mask_f", {{"to", {kFloat}, false}}));
  pb::bytes_field(graph, 1, node("Mul", {"ids_f", "mask_f"}, "masked"));
  pb::bytes_field(graph, 1, node("ReduceMean", {"masked"}, "ids_mean", {{"axes", {1}}, {"keepdims", {1}, false}}));
  pb::bytes_field(graph, 1, node("ReduceMean", {"mask_f"}, "mask_mean", {{"axes", {1}}, {"keepdims", {1}, false}}));
  pb::bytes_field(graph, 1, node("Mul", {"ids_mean", "weights"}, "scaled"));
  pb::bytes_field(graph, 1, node("Mul", {"mask_mean", "biases"}, "shifted"));
  pb::bytes_field(graph, 1, node("Add", {"scaled", "shifted"}, "sentence_embedding"));
  pb::bytes_field(graph, 2, "text_fixture");
  pb::bytes_field(graph, 5, tensor_proto("weights", {1, width}, kFloat, floats_raw(weights)));
  pb::bytes_field(graph, 5, tensor_proto("biases", {1, width}, kFloat, floats_raw(biases)));
  pb::bytes_field(graph, 11, value_info("input_ids", kInt64, {1, -1}));
  pb::bytes_field(graph, 11, value_info("attention_mask", kInt64, {1, -1}));
  pb::bytes_field(graph, 12, value_info("sentence_embedding", kFloat, {1, width}));

  std::string model;
  pb::int_field(model, 1, 8);
  pb::bytes_field(model, 2, "tolvar-tests");
  pb::bytes_field(model, 7, graph);
  std::string opset;
  pb::bytes_field(opset, 1, "");
  pb::int_field(opset, 2, 13);
  pb::bytes_field(model, 8, opset);
  std::ofstream(path, std::ios::binary) << model;
}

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

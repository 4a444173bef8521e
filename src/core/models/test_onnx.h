#pragma once
// Test fixtures: tiny ONNX models with the audio model's input and output
// ("audio" [1, n] float → "layers" [1, k, 768] float), written with a small
// protobuf writer so that no model file has to be fetched. Every output value
// is mean(window) × weight + bias, with weights and biases that differ per
// position, so the block a caller picks and the averaging over windows both
// show in the numbers.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tolvar::core::models::testing {

namespace pb {

inline void varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
inline void tag(std::string& out, int field, int wire) { varint(out, static_cast<std::uint64_t>(field) << 3 | wire); }
inline void int_field(std::string& out, int field, std::int64_t v) {
  tag(out, field, 0);
  varint(out, static_cast<std::uint64_t>(v));
}
inline void bytes_field(std::string& out, int field, const std::string& bytes) {
  tag(out, field, 2);
  varint(out, bytes.size());
  out += bytes;
}

}  // namespace pb

// ONNX's element types.
inline constexpr int kFloat = 1;
inline constexpr int kInt64 = 7;

struct LayersModel {
  std::int64_t blocks = 13;  // k: the model's layers
  std::int64_t width = 768;  // the last dimension
  bool int64_output = false;
  // >1: the input is first cut into rows of this many samples, so a window
  // whose length isn't a multiple fails inside the run.
  std::int64_t group = 1;
};

// The fixture's weight and bias at a flat output position.
inline float layers_weight(std::size_t i) { return 1.0f + static_cast<float>(i % 997) * 0.001f; }
inline float layers_bias(std::size_t i) { return static_cast<float>(i) * 0.0005f; }
// What the model answers at a flat position for a window of this mean.
inline float layers_value(std::size_t i, float mean) { return mean * layers_weight(i) + layers_bias(i); }

inline std::string tensor_proto(const std::string& name, const std::vector<std::int64_t>& dims, int type,
                                const std::string& raw) {
  std::string t;
  for (auto d : dims) pb::int_field(t, 1, d);
  pb::int_field(t, 2, type);
  pb::bytes_field(t, 8, name);
  pb::bytes_field(t, 9, raw);
  return t;
}

// A dimension is a number, or a name when negative (a free size).
inline std::string value_info(const std::string& name, int type, const std::vector<std::int64_t>& dims) {
  std::string shape;
  for (auto d : dims) {
    std::string dim;
    if (d >= 0) pb::int_field(dim, 1, d);
    else pb::bytes_field(dim, 2, "n");
    pb::bytes_field(shape, 1, dim);
  }
  std::string tensor;
  pb::int_field(tensor, 1, type);
  pb::bytes_field(tensor, 2, shape);
  std::string type_proto;
  pb::bytes_field(type_proto, 1, tensor);
  std::string info;
  pb::bytes_field(info, 1, name);
  pb::bytes_field(info, 2, type_proto);
  return info;
}

struct Attr {
  std::string name;
  std::vector<std::int64_t> ints;  // one value and no list: an INT attribute
  bool list = true;
};

inline std::string node(const std::string& op, const std::vector<std::string>& inputs, const std::string& output,
                        const std::vector<Attr>& attrs = {}) {
  std::string n;
  for (const auto& i : inputs) pb::bytes_field(n, 1, i);
  pb::bytes_field(n, 2, output);
  pb::bytes_field(n, 3, op + "_" + output);
  pb::bytes_field(n, 4, op);
  for (const Attr& a : attrs) {
    std::string attr;
    pb::bytes_field(attr, 1, a.name);
    if (a.list) {
      for (auto v : a.ints) pb::int_field(attr, 8, v);
      pb::int_field(attr, 20, 7);  // INTS
    } else {
      pb::int_field(attr, 3, a.ints.at(0));
      pb::int_field(attr, 20, 2);  // INT
    }
    pb::bytes_field(n, 5, attr);
  }
  return n;
}

inline std::string floats_raw(const std::vector<float>& values) {
  std::string raw(values.size() * sizeof(float), '\0');
  std::memcpy(raw.data(), values.data(), raw.size());
  return raw;
}

inline void write_layers_model(const std::filesystem::path& path, const LayersModel& m = {}) {
  const auto count = static_cast<std::size_t>(m.blocks * m.width);
  std::vector<float> weights(count), biases(count);
  for (std::size_t i = 0; i < count; ++i) {
    weights[i] = layers_weight(i);
    biases[i] = layers_bias(i);
  }
  const std::vector<std::int64_t> dims = {1, m.blocks, m.width};

  std::string graph;
  if (m.group > 1) {
    const std::vector<std::int64_t> shape = {-1, m.group};
    std::string raw(sizeof(std::int64_t) * 2, '\0');
    std::memcpy(raw.data(), shape.data(), raw.size());
    pb::bytes_field(graph, 1, node("Reshape", {"audio", "rows_shape"}, "rows"));
    pb::bytes_field(graph, 1, node("ReduceMean", {"rows"}, "mean", {{"axes", {0, 1}}, {"keepdims", {1}, false}}));
    pb::bytes_field(graph, 5, tensor_proto("rows_shape", {2}, kInt64, raw));
  } else {
    pb::bytes_field(graph, 1, node("ReduceMean", {"audio"}, "mean", {{"axes", {1}}, {"keepdims", {1}, false}}));
  }
  pb::bytes_field(graph, 1, node("Mul", {"mean", "weights"}, "scaled"));
  pb::bytes_field(graph, 1, node("Add", {"scaled", "biases"}, m.int64_output ? "float_layers" : "layers"));
  if (m.int64_output) pb::bytes_field(graph, 1, node("Cast", {"float_layers"}, "layers", {{"to", {kInt64}, false}}));
  pb::bytes_field(graph, 2, "layers_fixture");
  pb::bytes_field(graph, 5, tensor_proto("weights", dims, kFloat, floats_raw(weights)));
  pb::bytes_field(graph, 5, tensor_proto("biases", dims, kFloat, floats_raw(biases)));
  pb::bytes_field(graph, 11, value_info("audio", kFloat, {1, -1}));
  pb::bytes_field(graph, 12, value_info("layers", m.int64_output ? kInt64 : kFloat, dims));

  std::string model;
  pb::int_field(model, 1, 8);  // IR version
  pb::bytes_field(model, 2, "tolvar-tests");
  pb::bytes_field(model, 7, graph);
  std::string opset;
  pb::bytes_field(opset, 1, "");
  pb::int_field(opset, 2, 13);
  pb::bytes_field(model, 8, opset);

  std::ofstream(path, std::ios::binary) << model;
}

// A text model of the real one's inputs: value i of the output is
// mean(input_ids × attention_mask) × weight(i) + mean(attention_mask) × bias(i),
// so a test can tell the ids and the mask the model was given from the numbers.
inline void write_text_model(const std::filesystem::path& path, std::int64_t width) {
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

}  // namespace tolvar::core::models::testing

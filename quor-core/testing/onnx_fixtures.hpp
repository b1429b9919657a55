// Tiny ONNX networks for tests, made by the system python3 with `onnx.helper` (opset 11), each
// with inputs and the outputs numpy computes for them. Header-only; included by tests alone.
//
//   QUOR_NEED_ONNX_FIXTURES();
//   temp_dir::TempDir dir("onnx");
//   auto fx = onnx_fixtures::make(dir.path());   // fx.path("affine"), fx.values("affine.y")
//
// The networks (input and output names in brackets, outputs in graph order):
// - "affine" [x: 1×4] → [y = x·W + b: 1×3, z = relu(x): 1×4]; the graph lists y first although
//   the node making z comes first. "affine.x" holds 32 inputs of 4, "affine.y"/"affine.z" theirs.
// - "pair" [a: 1×3, b: 1×3] → [d = a − b]; "pair.a", "pair.b", "pair.d".
// - "frames" [mel: 1×frames×8, frames open] → [first = mel[…, 0], second = 2·mel[…, 1]], each
//   1×frames×1: a stand-in for frame-wise curves.
// - "beats" [mel: 1×1500×128] → [beat = mel[…, 0], down = 2·mel[…, 1] + 1], each 1×1500×1: a
//   stand-in beat model whose curves repeat the input's first two bands.
// - "split" [mel: 1×10×8] → [second = 2·mel[…, 1], first = mel[…, 0]], each 1×10×1, both made by
//   one Split node whose outputs the graph lists in the other order.
// - "ints" [n: int64 1×2] → [m = n]: an input the engine does not feed.
// - "broken": the "affine" file cut in half.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::onnx_fixtures {

inline constexpr const char* kScript = R"PY(import sys, os, numpy as np, onnx
from onnx import helper as h, TensorProto as T, numpy_helper as nh
out = sys.argv[1]
rng = np.random.default_rng(20)
expect = []
def save(name, graph):
    m = h.make_model(graph, opset_imports=[h.make_opsetid("", 11)], producer_name="zelv-tests")
    m.ir_version = 6
    onnx.checker.check_model(m)
    onnx.save(m, os.path.join(out, name + ".onnx"))
def put(key, a):
    expect.append(key + " " + " ".join(repr(float(v)) for v in np.asarray(a, np.float32).ravel()))

W = rng.normal(size=(4, 3)).astype(np.float32); b = rng.normal(size=(3,)).astype(np.float32)
g = h.make_graph([h.make_node("Relu", ["x"], ["z"]),
                  h.make_node("MatMul", ["x", "W"], ["xw"]), h.make_node("Add", ["xw", "b"], ["y"])],
    "affine", [h.make_tensor_value_info("x", T.FLOAT, [1, 4])],
    [h.make_tensor_value_info("y", T.FLOAT, [1, 3]), h.make_tensor_value_info("z", T.FLOAT, [1, 4])],
    [nh.from_array(W, "W"), nh.from_array(b, "b")])
save("affine", g)
X = rng.normal(size=(32, 4)).astype(np.float32)
put("affine.x", X); put("affine.y", X.astype(np.float64) @ W + b); put("affine.z", np.maximum(X, 0))

g = h.make_graph([h.make_node("Sub", ["a", "b"], ["d"])], "pair",
    [h.make_tensor_value_info("a", T.FLOAT, [1, 3]), h.make_tensor_value_info("b", T.FLOAT, [1, 3])],
    [h.make_tensor_value_info("d", T.FLOAT, [1, 3])])
save("pair", g)
A = np.array([[1, 2, 3]], np.float32); B = np.array([[10, 20, 40]], np.float32)
put("pair.a", A); put("pair.b", B); put("pair.d", A - B)

def curves(name, shape, bands):
    e0 = np.zeros((bands, 1), np.float32); e0[0, 0] = 1
    e1 = np.zeros((bands, 1), np.float32); e1[1, 0] = 2
    one = np.ones((1,), np.float32) if name == "beats" else np.zeros((1,), np.float32)
    g = h.make_graph([h.make_node("MatMul", ["mel", "e0"], ["first0"]),
                      h.make_node("Add", ["first0", "zero"], ["first"]),
                      h.make_node("MatMul", ["mel", "e1"], ["second0"]),
                      h.make_node("Add", ["second0", "one"], ["second"])],
        name, [h.make_tensor_value_info("mel", T.FLOAT, shape)],
        [h.make_tensor_value_info("first", T.FLOAT, shape[:2] + [1]),
         h.make_tensor_value_info("second", T.FLOAT, shape[:2] + [1])],
        [nh.from_array(e0, "e0"), nh.from_array(e1, "e1"), nh.from_array(np.zeros((1,), np.float32), "zero"),
         nh.from_array(one, "one")])
    save(name, g)
curves("frames", [1, "frames", 8], 8)
curves("beats", [1, 1500, 128], 128)

W2 = np.zeros((8, 2), np.float32); W2[0, 0] = 1; W2[1, 1] = 2
g = h.make_graph([h.make_node("MatMul", ["mel", "W2"], ["both"]),
                  h.make_node("Split", ["both"], ["first", "second"], axis=2, split=[1, 1])],
    "split", [h.make_tensor_value_info("mel", T.FLOAT, [1, 10, 8])],
    [h.make_tensor_value_info("second", T.FLOAT, [1, 10, 1]), h.make_tensor_value_info("first", T.FLOAT, [1, 10, 1])],
    [nh.from_array(W2, "W2")])
save("split", g)

g = h.make_graph([h.make_node("Identity", ["n"], ["m"])], "ints",
    [h.make_tensor_value_info("n", T.INT64, [1, 2])], [h.make_tensor_value_info("m", T.INT64, [1, 2])])
save("ints", g)
data = open(os.path.join(out, "affine.onnx"), "rb").read()
open(os.path.join(out, "broken.onnx"), "wb").write(data[: len(data) // 2])
open(os.path.join(out, "expect.txt"), "w").write("\n".join(expect) + "\n")
)PY";

struct Fixtures {
  std::filesystem::path dir;
  std::map<std::string, std::vector<float>> expected = {};
  bool ok = false;

  [[nodiscard]] std::filesystem::path path(const std::string& name) const { return dir / (name + ".onnx"); }
  [[nodiscard]] const std::vector<float>& values(const std::string& key) const { return expected.at(key); }
};

// Makes every fixture network in `dir`; `ok` is false when the script failed.
[[nodiscard]] inline Fixtures make(const std::filesystem::path& dir) {
  Fixtures fx{.dir = dir};
  {
    std::ofstream f(dir / "make_networks.py");
    f << kScript;
  }
  auto ran = tools::run("python3", {(dir / "make_networks.py").native(), dir.native()});
  if (!ran.ok()) return fx;
  std::ifstream in(dir / "expect.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    auto& list = fx.expected[key];
    for (float v; words >> v;) list.push_back(v);
  }
  fx.ok = true;
  return fx;
}

[[nodiscard]] inline bool available() { return tools::have_python_modules({"numpy", "onnx"}); }

}  // namespace quor_core::onnx_fixtures

// Stops the test when python3 with numpy and onnx is missing: a skip locally, a failure under CI.
#define QUOR_NEED_ONNX_FIXTURES() \
  QUOR_NEED(::quor_core::onnx_fixtures::available(), "python3 with numpy and onnx (python3-onnx)")

namespace quor_core::onnx_fixtures {

// A test suite that makes the fixture networks once and gives each of its tests their paths.
class Suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QUOR_NEED_ONNX_FIXTURES();
    shared_dir_ = new temp_dir::TempDir("onnx-fixtures");
    shared_ = new Fixtures(make(shared_dir_->path()));
  }
  static void TearDownTestSuite() {
    delete shared_;
    delete shared_dir_;
    shared_ = nullptr;
    shared_dir_ = nullptr;
  }
  void SetUp() override {
    QUOR_NEED_ONNX_FIXTURES();
    ASSERT_TRUE(shared_ != nullptr && shared_->ok) << "the fixture script failed";
    fx_ = *shared_;
  }
  static inline temp_dir::TempDir* shared_dir_ = nullptr;
  static inline Fixtures* shared_ = nullptr;
  Fixtures fx_;
};

}  // namespace quor_core::onnx_fixtures

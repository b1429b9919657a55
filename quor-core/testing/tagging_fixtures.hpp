// Fixtures of the tagging tests: the inputs and numpy answers that
// quor-core/tagging/tagging_fixtures.py writes, and reading its raw float files. Header-only;
// included by tests alone.
//
//   QUOR_NEED(tagging_fixtures::make("frontend", dir.path()), "python3 with numpy");
//   auto expected = tagging_fixtures::floats(dir.path() / "short_expected.f32");
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/testing/onnx_fixtures.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::tagging_fixtures {

// Writes the fixtures of `kind` into `dir`; false when python3, numpy or onnx are missing or the
// script fails.
[[nodiscard]] inline bool make(std::string_view kind, const std::filesystem::path& dir) {
  const std::string script = (tools::source_dir() / "quor-core/tagging/tagging_fixtures.py").native();
  return tools::run("python3", {script, std::string(kind), dir.native()}).ok();
}

// A raw little-endian float file as floats (the tests run on little-endian machines).
[[nodiscard]] inline std::vector<float> floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

[[nodiscard]] inline std::string text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A test suite whose fixtures of one kind, networks included, are made once: python3 with onnx
// takes most of a second to start. The suite names the kind:
//   class TaggerTest : public tagging_fixtures::Suite<TaggerTest> {
//    public: static constexpr std::string_view kKind = "tagger"; };
template <class Self>
class Suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new temp_dir::TempDir(Self::kKind);
    made_ = onnx_fixtures::available() && make(Self::kKind, dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    QUOR_NEED_ONNX_FIXTURES();
    ASSERT_TRUE(made_);
  }
  static inline temp_dir::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
};

}  // namespace quor_core::tagging_fixtures

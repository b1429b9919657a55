#include "quor-core/cutdown/judge/judge.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/scoped_env.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::cutdown::judge {
namespace {

constexpr const char* kJudgeMetaOk = R"({"rate":22050,"wide":{"nfft":1024,"hop":512,"frames":172,"mels":48},)"
                                     R"("zoom":{"nfft":256,"hop":128,"frames":128,"mels":32},"line":0.5})";

std::string judge_floats(std::size_t count, float value) {
  std::string out(count * 4, '\0');
  for (std::size_t i = 0; i < count; ++i) std::memcpy(out.data() + i * 4, &value, 4);
  return out;
}

// A network of the judge's shape: the mean of the wide view minus the mean of the zoom view.
constexpr const char* kJudgeNetScript = R"PY(import sys, onnx
from onnx import helper as h, TensorProto as T
g = h.make_graph([h.make_node("ReduceMean", ["wide"], ["a"], axes=[1, 2, 3], keepdims=1),
                  h.make_node("ReduceMean", ["zoom"], ["b"], axes=[1, 2, 3], keepdims=1),
                  h.make_node("Sub", ["a", "b"], ["logit"])], "joins",
    [h.make_tensor_value_info("wide", T.FLOAT, [1, 1, 172, 48]),
     h.make_tensor_value_info("zoom", T.FLOAT, [1, 1, 128, 32])],
    [h.make_tensor_value_info("logit", T.FLOAT, [1, 1, 1, 1])])
m = h.make_model(g, opset_imports=[h.make_opsetid("", 11)])
m.ir_version = 6
onnx.save(m, sys.argv[1])
)PY";

TEST(JudgeLoad, RefusesWhatIsNotThisFrontEnd) {
  struct Case {
    const char* name;
    std::string meta;
    std::string wide;
    std::string error;  // a piece of the error's text
  };
  const std::string wide_ok = judge_floats(kWideFilterbankFloats, 0.01F);
  const auto with = [](std::string from, std::string to) {
    std::string m = kJudgeMetaOk;
    m.replace(m.find(from), from.size(), to);
    return m;
  };
  const std::vector<Case> cases = {
      // A description that passes reaches the network file, which isn't there.
      {"no format", kJudgeMetaOk, wide_ok, "joins.onnx"},
      {"format 1", with(R"("rate")", R"("format":1,"rate")"), wide_ok, "joins.onnx"},
      {"line 0", with("0.5", "0.0"), wide_ok, "joins.onnx"},
      {"line 1", with("0.5", "1.0"), wide_ok, "joins.onnx"},
      {"format 2", with(R"("rate")", R"("format":2,"rate")"), wide_ok,
       "the join detector's front end isn't this one"},
      {"rate 44100", with("22050", "44100"), wide_ok, "the join detector's front end isn't this one"},
      {"other hop", with("\"hop\":512", "\"hop\":256"), wide_ok,
       "the join detector's front end isn't this one"},
      {"line 1.5", with("0.5", "1.5"), wide_ok, "the join detector's line isn't a share"},
      {"not JSON", "{", wide_ok, ""},
      {"wide filterbank one value short", kJudgeMetaOk, judge_floats(kWideFilterbankFloats - 1, 0.01F),
       "join detector filterbank (wide) is the wrong size"},
      {"description over 64 KiB", std::string(70000, ' ') + kJudgeMetaOk, wide_ok, "larger than it can be"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir::TempDir dir("judge");
    dir.write(kMetaFile, c.meta);
    dir.write(kWideFile, c.wide);
    dir.write(kZoomFile, judge_floats(kZoomFilterbankFloats, 0.01F));
    const auto loaded = Judge::load(dir.path());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().display().find(c.error), std::string::npos) << loaded.error().display();
  }
}

using scoped_env::ScopedEnv;

TEST(JudgeLoad, TheEnvironmentTurnsItOffOnlyWithZero) {
  temp_dir::TempDir dir("judge");
  dir.write(kNetworkFile, "x");
  const ScopedEnv music("ZELV_MUSIC_DIR", dir.path().c_str());
  for (const auto& [value, folder] : {std::pair{"0", false}, std::pair{"00", true}, std::pair{"1", true}}) {
    SCOPED_TRACE(value);
    const ScopedEnv off("ZELV_JUDGE", value);
    EXPECT_EQ(internal::judge_folder().has_value(), folder);
  }
}

// The judge comes from the first folder holding "joins.onnx": ZELV_MUSIC_DIR (after the music
// model folder), then the models folder shipped with the program. A folder holding the network
// without the rest is chosen all the same, and its load fails: no judge, no other folder tried.
TEST(JudgeLoad, TheShippedFolderIsAskedAfterTheMusicFolders) {
  const ScopedEnv on("ZELV_JUDGE", std::nullopt);
  temp_dir::TempDir shipped("judge-shipped");
  temp_dir::TempDir music("judge-music");
  set_shipped_folder(shipped.path());
  {
    const ScopedEnv unnamed("ZELV_MUSIC_DIR", std::nullopt);
    EXPECT_EQ(internal::judge_folder(), std::nullopt) << "no folder holds a network";
    shipped.write(kNetworkFile, "x");
    EXPECT_EQ(internal::judge_folder(), shipped.path());
  }
  {
    const ScopedEnv named("ZELV_MUSIC_DIR", music.path().c_str());
    EXPECT_EQ(internal::judge_folder(), shipped.path()) << "the music folder holds no judge";
    music.write(kNetworkFile, "x");
    EXPECT_EQ(internal::judge_folder(), music.path());
    const ScopedEnv off("ZELV_JUDGE", "0");
    EXPECT_EQ(internal::judge_folder(), std::nullopt);
  }
  // The shipped folder holds the network but not its description: that judge doesn't load.
  const auto partial = Judge::load(shipped.path());
  ASSERT_FALSE(partial.has_value());
  EXPECT_NE(partial.error().display().find(kMetaFile), std::string::npos) << partial.error().display();
  set_shipped_folder(shipped.path() / "gone");
}

TEST(JudgeFrontEnd, SilenceAndEmptyBands) {
  std::vector<float> bank(kZoomFilterbankFloats, 0.0F);
  for (std::size_t k = 10; k < 20; ++k) bank[k * kZoom.mels + 3] = 1.0F;  // band 3 only
  const auto fe = FrontEnd::make(kZoom, bank, "wrong");
  ASSERT_TRUE(fe.has_value());
  EXPECT_TRUE(fe->bands[0].weights.empty());
  EXPECT_EQ(fe->bands[3].first, 10U);
  EXPECT_EQ(fe->bands[3].weights.size(), 10U);
  // Silence: every cell is the loudest, so every value is 1.
  const std::vector<float> silence(20000, 0.0F);
  for (float v : fe->compute(silence, 10000)) EXPECT_EQ(v, 1.0F);
  // A tone in band 3: it is the loudest cell; the empty bands sit at the floor.
  std::vector<float> tone(20000);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = std::sin(2.0F * 3.14159265F * 15.0F * static_cast<float>(i) / 256.0F);
  }
  const auto view = fe->compute(tone, 10000);
  EXPECT_NEAR(view[64 * kZoom.mels + 3], 1.0F, 1e-3);
  EXPECT_EQ(view[64 * kZoom.mels + 0], 0.0F);
  EXPECT_FALSE(FrontEnd::make(kZoom, std::vector<float>(10), "wrong").has_value());
}

TEST(JudgeLoad, RunsANetworkOfItsShape) {
  QUOR_NEED(tools::have_python_modules({"onnx"}), "python3 with onnx (python3-onnx)");
  temp_dir::TempDir dir("judge");
  dir.write(kMetaFile, kJudgeMetaOk);
  dir.write(kWideFile, judge_floats(kWideFilterbankFloats, 0.01F));
  dir.write(kZoomFile, judge_floats(kZoomFilterbankFloats, 0.01F));
  const auto script = dir.write("make.py", kJudgeNetScript);
  const auto made = tools::run("python3", {script.native(), (dir.path() / kNetworkFile).native()});
  ASSERT_TRUE(made.ok()) << made.out;
  const auto judge = Judge::load(dir.path());
  ASSERT_TRUE(judge.has_value()) << judge.error().display();
  EXPECT_EQ(judge->line(), 0.5F);

  // A logit of 0 is a share of one half.
  const std::vector<float> wide(kWide.frames * kWide.mels, 0.25F);
  const std::vector<float> zoom(kZoom.frames * kZoom.mels, 0.25F);
  const auto logit = judge->logit(wide, zoom);
  ASSERT_TRUE(logit.has_value()) << logit.error().display();
  EXPECT_FLOAT_EQ(*logit, 0.0F);
  // Views of the wrong size never reach the network.
  EXPECT_FALSE(judge->logit(std::span(wide).first(100), zoom).has_value());
  EXPECT_FALSE(judge->logit(zoom, wide).has_value());

  // Silence everywhere: both views are all 1, the logit 0, the share 0.5, at the very start too.
  const std::vector<float> stereo(2 * 44100 * 3, 0.0F);
  EXPECT_EQ(judge->at_time(stereo, 44100, 0.0), 0.5F);
  EXPECT_EQ(judge->at_time(stereo, 22050, 1.0), 0.5F);
  EXPECT_FALSE(judge->at_time(stereo, 44100, 3.0 + 2.51).has_value());
  EXPECT_FALSE(judge->at_time({}, 44100, 1.0).has_value());
  EXPECT_FALSE(judge->at_time(stereo, 0, 1.0).has_value());
}

}  // namespace
}  // namespace quor_core::cutdown::judge

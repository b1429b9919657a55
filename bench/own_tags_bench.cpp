// The listening stage of own-tag learning on 100 tagged MP3 files of 70 seconds each: every file
// decoded for its first minute as 48 kHz mono, the music model's front end and one network run
// (the stand-in network of the tagging fixtures, in the model folder they make). Paired in the
// same run with what the same job costs with tools: `ffmpeg -t 60 -ac 1 -ar 48000 -f f32le` per
// file, as many at once as there are cores, then one python3-opencv `cv2.dnn` forward of the same
// network per file. The iteration time is ours; the counters give the tools' time and the ratio.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/tagging/music.hpp"
#include "quor-core/tagging/own_tags.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quor_core::own_tags::LearnProgress;
using quor_core::own_tags::LearnStage;

constexpr int kFiles = 100;

const fs::path& dir() {
  static const fs::path d = fs::temp_directory_path() / "zelv-bench-own-tags-1";
  return d;
}

bool make_inputs() {
  const fs::path d = dir();
  const std::string script =
      (quor_core::tools::source_dir() / "quor-core/tagging/tagging_fixtures.py").native();
  if (!zelv_bench::run_quiet({"python3", script, "music", (d / "fixtures").string()})) return false;
  if (!zelv_bench::run_quiet(
          {"sox",   "-n",   "-r",   "44100", "-c",   "2",   "-b",        "16",      (d / "song.wav").string(),
           "synth", "70",   "sine", "220",   "sine", "330", "pinknoise", "tremolo", "3",
           "80",    "gain", "-12"}))
    return false;
  if (!zelv_bench::run_quiet(
          {"lame", "--quiet", "-b", "192", (d / "song.wav").string(), (d / "song.mp3").string()}))
    return false;
  fs::create_directories(d / "catalogue");
  for (int i = 0; i < kFiles; ++i)
    fs::copy_file(d / "song.mp3", d / "catalogue" / (std::to_string(i) + ".mp3"),
                  fs::copy_options::overwrite_existing);
  // The tools' side: one python process running the network once per decoded file.
  std::ofstream(d / "forward.py") << R"PY(import sys, glob, numpy as np, cv2
net = cv2.dnn.readNetFromONNX(sys.argv[1])
for path in sorted(glob.glob(sys.argv[2] + "/*.f32")):
    x = np.fromfile(path, dtype="<f4")
    frames = np.resize(x[:1024 * 64], (1, 1, 1024, 64)).astype(np.float32)
    net.setInput(frames)
    net.forward()
)PY";
  return true;
}

bool setup() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    zelv_bench::make_once(dir(), make_inputs);
    ok = fs::exists(dir() / "done");
    if (ok) quor_core::music_model::set_model_dir(dir() / "fixtures" / "model");
  });
  return ok;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The tools: ffmpeg per file on every core, then the network per file in one python process.
bool tools_once(const fs::path& out) {
  fs::create_directories(out);
  const quor_core::parallel::Options wide{.width = std::max(1u, std::thread::hardware_concurrency())};
  auto decoded = quor_core::parallel::map_index(kFiles, wide, [&](std::size_t i) {
    const std::string name = std::to_string(i);
    return zelv_bench::run_quiet({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                                  (dir() / "catalogue" / (name + ".mp3")).string(), "-t", "60", "-ac", "1",
                                  "-ar", "48000", "-f", "f32le", "-y", (out / (name + ".f32")).string()});
  });
  if (!decoded) return false;
  for (bool ok : *decoded)
    if (!ok) return false;
  return zelv_bench::run_quiet({"python3", (dir() / "forward.py").string(),
                                (dir() / "fixtures" / "model" / "music.onnx").string(), out.string()});
}

void BM_OwnTagsListeningBesideTools(benchmark::State& state) {
  if (!setup()) {
    state.SkipWithError("the inputs could not be made (python3 with onnx, sox, lame)");
    return;
  }
  std::vector<quor_core::own_tags::CatalogueRow> rows;
  for (int i = 0; i < kFiles; ++i)
    rows.push_back({dir() / "catalogue" / (std::to_string(i) + ".mp3"),
                    {{quor_core::metadata::Field::Genre, i % 2 ? "Rock" : "Jazz"}}});
  double ours = 0;
  double tools = 0;
  for (auto _ : state) {
    quor_core::temp_dir::TempDir data("bench-own-tags");
    const std::atomic<bool> cancel{false};
    std::mutex mutex;
    Clock::time_point heard_all{};
    const auto start = Clock::now();
    auto progress = [&](const LearnProgress& p) {
      const std::lock_guard lock(mutex);
      if (p.kind == LearnStage::Listening && p.done == p.total) heard_all = Clock::now();
    };
    auto model = quor_core::own_tags::learn(dir() / "catalogue", rows, {}, data.path(), progress, cancel);
    if (!model || heard_all == Clock::time_point{}) {
      state.SkipWithError(model ? "not every file was heard" : model.error().display().c_str());
      return;
    }
    const double took = std::chrono::duration<double>(heard_all - start).count();
    state.SetIterationTime(took);
    ours += took;
    const auto tools_start = Clock::now();
    if (!tools_once(data.path() / "decoded")) {
      state.SkipWithError("a reference tool failed");
      return;
    }
    tools += seconds_since(tools_start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["tools_s"] = tools / n;
  state.counters["ours_ms_per_file"] = 1000 * ours / n / kFiles;
  state.counters["ratio"] = ours / tools;
}

BENCHMARK(BM_OwnTagsListeningBesideTools)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

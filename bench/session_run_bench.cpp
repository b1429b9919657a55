// A REAPER session build of 40 stereo stems of four minutes: converted from 44.1 kHz 24-bit to 48 kHz
// 24-bit, or copied when they already are, every file read back and hashed. The peers are what a
// script would run for the same: sox over four files at a time, then b3sum over the results; or
// cp, then b3sum. Run both alternately on four processors, for example
//   taskset -c 0-3 build/bench/zelv-bench --benchmark_filter='SessionRun' --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/session/run.hpp"

namespace bench_session_run {

namespace fs = std::filesystem;
using namespace quor_core;

// Also the count of verified files that run_ours demands before it accepts a timing.
constexpr int kStems = 40;
constexpr int kSecs = 240;

struct Sources {
  fs::path dir;  // "44k" holds the stems to convert, "48k" those to copy
};

// Every benchmark in the file shares one source folder, set up at most once per process through
// call_once. The returned reference stays valid because s is static, which is also why the inner
// lambda can use it without capturing it.
const Sources& sources() {
  static Sources s;
  static std::once_flag once;
  std::call_once(once, [] {
    s.dir = fs::temp_directory_path() / "zelv-bench-session-run";
    zelv_bench::make_once(s.dir, [] {
      for (const auto& [folder, rate] : {std::pair{"44k", "44100"}, std::pair{"48k", "48000"}}) {
        fs::create_directories(s.dir / folder);
        // Each stem is a sine at its own pitch, so the files differ in content: Stem 00 is 55 Hz
        // and Stem 39 is 55 + 20 * 39 = 835 Hz. The first failing sox call ends the lambda with
        // false.
        for (int i = 0; i < kStems; ++i)
          if (!zelv_bench::run_quiet({"sox", "-n", "-r", rate, "-b", "24", "-c", "2",
                                      (s.dir / folder / fmt::format("Stem {:02}.wav", i)).string(), "synth",
                                      std::to_string(kSecs), "sine", std::to_string(55 + 20 * i), "vol",
                                      "0.5"}))
            return false;
      }
      return true;
    });
  });
  return s;
}

// The plan is filled in by hand, so names, rates and length must agree with what sources() writes.
// The copy flag picks both the action and the source rate, and source_dir has to be the folder
// that matches it.
build::BuildPlan plan_for(const fs::path& source_dir, const fs::path& destination, bool copy) {
  build::BuildPlan plan;
  plan.folder_name = "Bench (Zelv Audio)";
  plan.out_dir = destination / plan.folder_name;
  plan.daw = build::Daw::Reaper;
  plan.session = build::SessionKind::Rpp;
  plan.sample_rate = 48000;
  plan.format = build::PcmFormat::i24;
  for (int i = 0; i < kStems; ++i) {
    build::PlanItem item;
    item.name = fmt::format("Stem {:02}", i);
    item.source_rel = item.name + ".wav";
    // Output numbers start at one while source names start at zero: item 0 reads Stem 00.wav and
    // becomes Audio/01 Stem.wav.
    item.file = fmt::format("Audio/{:02} Stem.wav", i + 1);
    if (copy)
      item.action = build::PlanCopy{};
    else
      item.action = build::PlanConvert{"44.1 kHz → 48 kHz"};
    item.source = source_dir / item.source_rel;
    item.container = model::Container::Wav;
    item.source_rate = copy ? 48000 : 44100;
    // Counted at the session's 48 kHz in both cases: 240 * 48000 = 11,520,000 frames, though a
    // 44.1 kHz source of that length holds 10,584,000.
    item.frames = static_cast<std::uint64_t>(kSecs) * 48000;
    item.length_secs = kSecs;
    plan.items.push_back(item);
  }
  return plan;
}

// Times build::run alone: clearing the destination, staging the folder and making Audio inside it
// happen before the clock starts, and the measured span is handed over with SetIterationTime.
void run_ours(benchmark::State& state, bool copy) {
  const Sources& s = sources();
  const fs::path destination = s.dir / "out-ours";
  const auto plan = plan_for(s.dir / (copy ? "48k" : "44k"), destination, copy);
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    // Clears what an earlier pass left, including one that returned early on an error and so never
    // reached the removal at the end.
    fs::remove_all(destination);
    fs::create_directories(destination);
    auto staged = std::move(publish::Staged::folder(destination, plan.folder_name)).value();
    fs::create_directories(staged.path() / "Audio");
    const auto start = std::chrono::steady_clock::now();
    auto outcome = build::run(plan, s.dir, cancel, {}, staged, destination, build::default_session_writers());
    const auto stop = std::chrono::steady_clock::now();
    // A build that returns normally but verified fewer than 40 files would give a misleadingly
    // short time, so it counts as an error too.
    if (!outcome || outcome->verified != kStems) {
      state.SkipWithError(outcome ? "not every file was verified" : outcome.error().display().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  // Removes the output folder and leaves 44k and 48k beside it for the next benchmark.
  fs::remove_all(destination);
}

void run_peer(benchmark::State& state, bool copy) {
  const Sources& s = sources();
  const fs::path in = s.dir / (copy ? "48k" : "44k");
  const fs::path out = s.dir / "out-peer";
  // Steps are joined with && so a failed copy or conversion skips the hashing and fails the
  // script. The cd makes ls print bare names, which serve as both input and output name; the
  // doubled braces reach xargs as {}, its placeholder for one file per sox call.
  const std::string script = copy ? fmt::format("cd '{}' && cp *.wav '{}'/ && b3sum '{}'/*.wav", in.string(),
                                                out.string(), out.string())
                                  : fmt::format(
                                        "cd '{}' && ls *.wav | xargs -P4 -I{{}} sox {{}} -b 24 '{}'/{{}} "
                                        "rate -v 48000 && b3sum '{}'/*.wav",
                                        in.string(), out.string(), out.string());
  for (auto _ : state) {
    fs::remove_all(out);
    // The script writes into this folder but does not create it, so it must exist first.
    fs::create_directories(out);
    const auto start = std::chrono::steady_clock::now();
    const bool ran = zelv_bench::run_quiet({"sh", "-c", script});
    const auto stop = std::chrono::steady_clock::now();
    if (!ran) {
      state.SkipWithError("sox, cp or b3sum did not run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  fs::remove_all(out);
}

// The registered functions take just the state, so these wrappers fix the copy flag for each case.
void BM_SessionRunConvert(benchmark::State& state) { run_ours(state, false); }
void BM_SessionRunConvertPeer(benchmark::State& state) { run_peer(state, false); }
void BM_SessionRunCopy(benchmark::State& state) { run_ours(state, true); }
void BM_SessionRunCopyPeer(benchmark::State& state) { run_peer(state, true); }

BENCHMARK(BM_SessionRunConvert)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SessionRunConvertPeer)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SessionRunCopy)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SessionRunCopyPeer)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace bench_session_run

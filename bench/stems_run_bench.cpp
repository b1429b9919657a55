// A grouped stems delivery of 24 three-minute 48 kHz 24-bit stereo tracks into six stems and two
// alternate mixes (every track padded to the common length, each stem and mix a clean sum), against
// what a script would run for the same with sox: one "sox in.wav -b 24 out.wav pad 0" per track,
// then one "sox -m -v1 a.wav -v1 b.wav ... out.wav" per stem and mix, seven at a time. Run both
// alternately on the same processors, for example
//   taskset -c 0-7 build/bench/zelv-bench --benchmark_filter='StemsRun' --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "quor-core/base/build_names.hpp"
#include "quor-core/stems/plan.hpp"
#include "quor-core/stems/run.hpp"

namespace bench_stems_run {

namespace fs = std::filesystem;
using namespace quor_core;

constexpr int kTracks = 24;
constexpr int kSecs = 180;
// The order matters: bench_request gives track i the group at i % 6, and the peer's instrumental
// leaves out index 5, which is Vocals here.
constexpr lexicon::Group kGroups[] = {lexicon::Group::Drums,  lexicon::Group::Bass,
                                      lexicon::Group::Keys,   lexicon::Group::Guitars,
                                      lexicon::Group::Synths, lexicon::Group::Vocals};

fs::path track_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-stems-run";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      // Pitches run from 55 Hz for Track 00 to 55 + 20 * 23 = 515 Hz for Track 23, so no two
      // tracks are alike. One failing sox call ends the lambda with false.
      for (int i = 0; i < kTracks; ++i)
        if (!zelv_bench::run_quiet({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2",
                                    (dir / fmt::format("Track {:02}.wav", i)).string(), "synth",
                                    std::to_string(kSecs), "sine", std::to_string(55 + 20 * i), "vol",
                                    "0.05"}))
          return false;
      return true;
    });
  });
  return dir;
}

// Describes the tracks by hand instead of reading them, so rate, depth, channels and length must
// match the sox arguments in track_dir. The ids t0 to t23 are what bench_request uses to refer to
// these assets.
std::vector<model::Asset> bench_assets(const fs::path& dir) {
  std::vector<model::Asset> assets;
  for (int i = 0; i < kTracks; ++i) {
    model::Asset a;
    a.id = fmt::format("t{}", i);
    a.rel_path = fmt::format("Track {:02}.wav", i);
    a.file_name = a.rel_path;
    a.abs_path = dir / a.rel_path;
    a.kind = model::AssetKind::Audio;
    a.container = model::Container::Wav;
    model::AudioInfo info;
    info.codec = "24-bit PCM";
    info.sample_rate = 48000;
    info.channels = 2;
    info.bits_per_sample = 24;
    info.sample_format = model::SampleFormat::Int;
    // 48000 * 180 = 8,640,000 frames, the same for every track.
    info.frames = 48000ull * kSecs;
    info.duration_secs = kSecs;
    a.audio = info;
    assets.push_back(std::move(a));
  }
  return assets;
}

// Spreads 24 tracks over six groups, four in each: Drums gets tracks 0, 6, 12 and 18. Six stems
// and two alternates make the eight sums that BM_StemsRun checks for.
stems::StemsRequest bench_request(const fs::path& destination) {
  stems::StemsRequest r;
  r.project_name = "Bench";
  r.destination = destination;
  r.format = build::PcmFormat::i24;
  r.mode = stems::StemMode::Grouped;
  r.tempo = 120.0f;
  // Both names must be ones that alternate() knows, since its results are dereferenced straight
  // away.
  r.alternates = {*stem_mix::alternate("fullMix"), *stem_mix::alternate("instrumental")};
  for (int i = 0; i < kTracks; ++i)
    r.tracks.push_back({.asset_id = fmt::format("t{}", i),
                        .name = fmt::format("Track {:02}", i),
                        .group = kGroups[i % 6],
                        .pair_with = {}});
  return r;
}

void BM_StemsRun(benchmark::State& state) {
  const fs::path dir = track_dir();
  const fs::path destination = dir / "out-ours";
  const auto assets = bench_assets(dir);
  std::atomic<bool> stop{false};
  for (auto _ : state) {
    fs::remove_all(destination);
    fs::create_directories(destination);
    // Planned afresh on each pass but before the clock starts, so the measured time is that of
    // stems::run alone.
    auto plan = stems::plan(bench_request(destination), assets);
    if (!plan) {
      state.SkipWithError(plan.error().display().c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    auto sent = stems::run(*plan, dir, stop, {}, destination, "bench");
    const auto end = std::chrono::steady_clock::now();
    // Eight is six grouped stems plus the full mix and the instrumental; change it together with
    // the groups or alternates in bench_request.
    if (!sent || sent->sums.size() != 8) {
      state.SkipWithError(sent ? "not every sum was made" : sent.error().display().c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  fs::remove_all(destination);
}

// Writes two lists of sox commands, one command per line, and has xargs work through them. The
// sums read the padded tracks from the output folder, not the originals, so the track list has to
// finish first.
void BM_StemsRunPeer(benchmark::State& state) {
  const fs::path dir = track_dir();
  const fs::path out = dir / "out-peer";
  // The same grouping as ours: track i goes into stem i % 6; the instrumental leaves out the vocals.
  std::string tracks, sums;
  for (int i = 0; i < kTracks; ++i)
    tracks += fmt::format("sox '{0}/Track {1:02}.wav' -b 24 '{2}/Track {1:02}.wav' pad 0\n", dir.string(), i,
                          out.string());
  // Builds one mixing command from the tracks that member accepts. The explicit -v1 on each input
  // matters: without it sox -m scales every input down by the number of inputs, and the result
  // would no longer be a plain sum.
  const auto mix_of = [&](auto member, const std::string& name) {
    std::string line = "sox -m";
    for (int i = 0; i < kTracks; ++i)
      if (member(i)) line += fmt::format(" -v1 '{}/Track {:02}.wav'", out.string(), i);
    return line + fmt::format(" -b 24 '{}/{}.wav'\n", out.string(), name);
  };
  for (int g = 0; g < 6; ++g) sums += mix_of([g](int i) { return i % 6 == g; }, fmt::format("Stem {}", g));
  sums += mix_of([](int) { return true; }, "Full Mix");
  // Drops tracks 5, 11, 17 and 23, which leaves 20 inputs.
  sums += mix_of([](int i) { return i % 6 != 5; }, "Instrumental");
  // The unnamed streams close at the end of their statements, so both lists are fully on disk
  // before the shell reads them. They sit beside the output folder, so clearing that on each pass
  // doesn't touch them.
  std::ofstream(dir / "peer-tracks.txt") << tracks;
  std::ofstream(dir / "peer-sums.txt") << sums;
  // With a newline as delimiter and -n1, each whole line goes to sh -c as a single argument,
  // keeping the quotes around names with spaces. The && holds back the sums until every track
  // command has succeeded.
  const std::string script = fmt::format(
      "xargs -P7 -d '\\n' -n1 sh -c < '{0}/peer-tracks.txt' && xargs -P7 -d '\\n' -n1 sh -c < "
      "'{0}/peer-sums.txt'",
      dir.string());
  for (auto _ : state) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto start = std::chrono::steady_clock::now();
    const bool ran = zelv_bench::run_quiet({"sh", "-c", script});
    const auto end = std::chrono::steady_clock::now();
    if (!ran) {
      state.SkipWithError("sox or xargs did not run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  fs::remove_all(out);
}

// One iteration is one whole delivery, and the reported time is the one passed to
// SetIterationTime, which leaves out the folder clearing.
BENCHMARK(BM_StemsRun)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_StemsRunPeer)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace bench_stems_run

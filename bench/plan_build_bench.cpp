// The session build plan of a scanned folder of 2,000 stems and 200 MIDI files: every stem
// planned from the scan's facts (no audio decoded), every MIDI file read and parsed. The peer is
// the work a script would need to plan the same: `soxi -s` over the stems for their frame counts
// and `midicsv` over each MIDI file for its tempo and notes. Run both alternately, for example
//   taskset -c 0-3 build/bench/zelv-bench --benchmark_filter='PlanBuild|PlanPeer'
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "quor-core/session/plan.hpp"

namespace bench_plan_build {

namespace fs = std::filesystem;
using namespace quor_core;

// Writes minimal WAV and MIDI files to a temporary folder, then fills in by hand the asset records
// and build request that planning takes as input. Both benchmarks share that one fixture, made on
// first use and outside their timed loops. One times the planner in this process and checks the
// size of its result; the other times external tools reading the same files, found by the same
// name patterns.
constexpr int kStems = 2000;
constexpr int kMidiFiles = 200;
constexpr std::uint32_t kFrames = 4800;  // 0.1 s at 48 kHz

// Appends the low `n` bytes of `v`, lowest first, as RIFF fields need: 48000 (0xBB80) with n = 4
// gives 80 BB 00 00.
void put_le(std::string& out, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string stem_bytes() {
  std::string out = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 36 bytes of remaining header plus 4800 * 3 = 14400
  // of samples, so the whole file is 14444 bytes.
  put_le(out, 36 + kFrames * 3, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, 48000, 4);
  // Mono 24-bit makes 3 bytes a frame, hence 144000 bytes a second here and a block size of 3
  // below.
  put_le(out, 48000 * 3, 4);
  put_le(out, 3, 2);
  put_le(out, 24, 2);
  out += "data";
  put_le(out, kFrames * 3, 4);
  out.append(kFrames * 3, '\0');
  return out;
}

// A one-track file of 64 notes at 120 BPM.
std::string midi_bytes(int index) {
  // Tempo event: 07 A1 20 is 500000 microseconds a quarter note. The bytes are a brace list
  // because a string literal would end at the first zero.
  std::string track = {'\0', '\xFF', '\x51', '\x03', '\x07', '\xA1', '\x20'};
  for (int n = 0; n < 64; ++n) {
    // Keys stay within 36 to 83, and `index` shifts the start, so neighbouring files differ; the
    // pattern repeats every 48 files.
    const char key = static_cast<char>(36 + (n + index) % 48);
    // The delta 83 60 is 3 * 128 + 96 = 480 ticks, one quarter at the header's division of 0x01E0
    // = 480, so each note ends as the next begins.
    track += {'\0', '\x90', key, '\x64', '\x83', '\x60', '\x80', key, '\0'};
  }
  track += {'\0', '\xFF', '\x2F', '\0'};
  std::string out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, '\x01', '\xE0', 'M', 'T', 'r', 'k'};
  const auto len = static_cast<std::uint32_t>(track.size());
  // MIDI lengths are big-endian, so `put_le` can't serve here. The track is 7 + 64 * 9 + 4 = 587
  // bytes, written 00 00 02 4B.
  for (int i = 3; i >= 0; --i) out += static_cast<char>((len >> (8 * i)) & 0xFF);
  return out + track;
}

// What planning takes as input; each track in `request` names its entry in `assets` by id.
struct Folder {
  fs::path dir;
  std::vector<model::Asset> assets;
  build::BuildRequest request;
};

// The folder and the assets a scan of it gives.
const Folder& folder() {
  static Folder f;
  static std::once_flag once;
  std::call_once(once, [] {
    f.dir = fs::temp_directory_path() / "zelv-bench-plan-build";
    zelv_bench::make_once(f.dir, [] {
      const std::string stem = stem_bytes();
      for (int i = 0; i < kStems; ++i)
        std::ofstream(f.dir / fmt::format("Stem {:04}.wav", i), std::ios::binary) << stem;
      for (int i = 0; i < kMidiFiles; ++i)
        std::ofstream(f.dir / fmt::format("Part {:03}.mid", i), std::ios::binary) << midi_bytes(i);
      return true;
    });
    // The destination lies inside the folder but isn't among the assets.
    fs::create_directories(f.dir / "out");
    f.request.project_name = "Bench";
    f.request.destination = f.dir / "out";
    f.request.profile = {.daw = build::Daw::Reaper,
                         .sample_rate = {},
                         .format = build::PcmFormat::i24,
                         .number_files = true,
                         .aaf = false,
                         .template_path = {}};
    for (int i = 0; i < kStems + kMidiFiles; ++i) {
      // Stems come first, then MIDI: index 1999 is "Stem 1999.wav" and 2000 is "Part 000.mid".
      const bool midi = i >= kStems;
      model::Asset a;
      a.id = fmt::format("a{}", i);
      a.file_name = midi ? fmt::format("Part {:03}.mid", i - kStems) : fmt::format("Stem {:04}.wav", i);
      a.rel_path = a.file_name;
      a.abs_path = f.dir / a.file_name;
      // Reads the real size and throws if the file is missing, so the files must be written before
      // this loop.
      a.size_bytes = fs::file_size(a.abs_path);
      a.kind = midi ? model::AssetKind::Midi : model::AssetKind::Audio;
      a.container = midi ? model::Container::Midi : model::Container::Wav;
      if (!midi) {
        // These facts must agree with the header `stem_bytes` writes; 4800 frames at 48000 Hz give
        // the 0.1 s.
        a.audio = model::AudioInfo{.codec = "24-bit PCM",
                                   .sample_rate = 48000,
                                   .channels = 1,
                                   .bits_per_sample = 24,
                                   .sample_format = model::SampleFormat::Int,
                                   .frames = kFrames,
                                   .duration_secs = 0.1,
                                   .time_reference = {}};
      }
      // The id is copied here, before the asset is moved into the list below.
      f.request.tracks.push_back({.asset_id = a.id,
                                  .name = fmt::format("Track {}", i),
                                  .group = lexicon::Group::Unknown,
                                  .pair_with = {}});
      f.assets.push_back(std::move(a));
    }
  });
  return f;
}

void BM_PlanBuild(benchmark::State& state) {
  const Folder& f = folder();
  for (auto _ : state) {
    auto plan = build::plan_with(f.request, f.assets, std::nullopt);
    // Checking both counts keeps a failed or partial plan from being reported as a fast one.
    if (!plan || plan->items.size() != kStems || plan->midi.size() != kMidiFiles) {
      state.SkipWithError("the plan is not what the folder holds");
      return;
    }
    benchmark::DoNotOptimize(plan->total_bytes);
  }
}

void BM_PlanPeer(benchmark::State& state) {
  const Folder& f = folder();
  std::vector<std::string> soxi = {"soxi", "-s"};
  // The argument list is built before the loop, so its cost isn't timed.
  for (int i = 0; i < kStems; ++i) soxi.push_back((f.dir / fmt::format("Stem {:04}.wav", i)).string());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool ran = zelv_bench::run_quiet(soxi);
    // One soxi process takes all the stems, but midicsv starts once per file, so a pass runs 201
    // processes. The first failure ends the loop.
    for (int i = 0; ran && i < kMidiFiles; ++i)
      ran = zelv_bench::run_quiet({"midicsv", (f.dir / fmt::format("Part {:03}.mid", i)).string()});
    const auto stop = std::chrono::steady_clock::now();
    if (!ran) {
      state.SkipWithError("soxi or midicsv did not run");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

BENCHMARK(BM_PlanBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The peer's work happens in child processes, which the benchmark's own CPU time leaves out, so
// the wall time measured in the loop is used.
BENCHMARK(BM_PlanPeer)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace bench_plan_build

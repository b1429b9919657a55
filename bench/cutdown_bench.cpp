// Cutdowns: planning the 60, 30 and 15 second edits of a four-minute song from its structure
// map, planning one 60 s length of songs of 145, 273 and 753 bars (and the finest button search of
// the first two), auditioning its 30 s edit afresh and again (the second from what the track keeps), and
// rendering one 30 s three-part edit of an eight-stem song for three mix types with
// every join measured, paired in the same run with the `ffmpeg` tool making the same splices per
// stem (atrim, acrossfade) and summing the stems (amix) into a WAV file, for each of the three mix
// types. The iteration time is ours; the counters give the tool's time and the ratio, which should
// stay at 1.0 or below. Run under `taskset -c 2` for a single-core comparison.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_util.hpp"
#include "bench/long_song.hpp"
#include "quor-core/cutdown/deliver/audition.hpp"
#include "quor-core/cutdown/joins.hpp"
#include "quor-core/cutdown/plan.hpp"
#include "quor-core/cutdown/render/measure.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace cd = quor_core::cutdown;
using BenchTrack = quor_core::cutdown::deliver::Analysed;

constexpr int kRate = 44100;
constexpr int kStems = 8;
constexpr std::size_t kBars = 120;  // two-second bars: four minutes

quor_core::arrange::Section bench_section(std::uint64_t start, std::uint64_t end, const char* label) {
  quor_core::arrange::Section s;
  s.start = start;
  s.end = end;
  s.label = label;
  return s;
}

// A four-minute song: intro, verses and choruses (the hook), a bridge and an outro.
const quor_core::arrange::StructureMap& bench_song() {
  static const quor_core::arrange::StructureMap map = [] {
    quor_core::arrange::StructureMap m;
    for (std::size_t i = 0; i <= kBars; ++i) m.bars.push_back(2.0 * static_cast<double>(i));
    for (std::size_t i = 0; i < 4 * kBars; ++i) m.beats.push_back(0.5 * static_cast<double>(i));
    m.meter = 4;
    m.duration = m.bars.back();
    m.grid = true;
    m.groups = {"drums", "bass", "keys", "vocals"};
    m.lead_groups = {"vocals"};
    m.bar_db.assign(kBars, -12.0);
    m.active.assign(kBars, {1, 1, 1, 1});
    std::vector<double> chord(12, 0.0);
    chord[0] = 1.0;
    m.chroma.assign(kBars, chord);
    m.bar_key.assign(kBars, {0, "major"});
    m.fill.assign(kBars, 0);
    m.lead_across.assign(kBars + 1, false);
    m.intro_bar = 4;
    m.phrase = 4;
    m.sections = {bench_section(0, 4, "intro"), bench_section(4, 20, "A"),    bench_section(20, 36, "B"),
                  bench_section(36, 52, "A"),   bench_section(52, 68, "B"),   bench_section(68, 84, "C"),
                  bench_section(84, 100, "B"),  bench_section(100, 116, "B"), bench_section(116, 120, "D")};
    m.hook = quor_core::arrange::Hook{};
    m.hook->sections = {2, 4, 6, 7};
    m.ending.kind = "real ending";
    m.ending.hit_bar = 119;
    m.ending.hit = 238.0;
    m.ending.end = 240.0;
    // Bars alike within a section, less so across.
    m.similarity.assign(kBars * kBars, 0.0F);
    for (std::size_t i = 0; i < kBars; ++i) {
      for (std::size_t j = 0; j < kBars; ++j) {
        m.similarity[i * kBars + j] =
            static_cast<float>(0.5 + 0.45 * std::cos(0.3 * static_cast<double>(i + j)));
      }
    }
    return m;
  }();
  return map;
}

void BM_PlanThreeLengths(benchmark::State& state) {
  const auto& map = bench_song();
  const auto sim = cd::similarity_rows(map).value();
  for (auto _ : state) {
    for (auto [length, step] : {std::pair{60.0, 4}, {30.0, 4}, {15.0, 2}}) {
      auto planned = cd::plan_for_length(map, sim, step, length);
      benchmark::DoNotOptimize(planned.plan.found);
    }
  }
}
BENCHMARK(BM_PlanThreeLengths)->Unit(benchmark::kMillisecond);

// One 60 s length of a long song as the Cutdowns screen plans it: 145 bars (five minutes), 273
// (nine) and 753 (a 25-minute mix or live set), each built once.
const quor_core::arrange::StructureMap& long_song_of(std::size_t bars) {
  static std::map<std::size_t, quor_core::arrange::StructureMap> songs;
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  auto [it, fresh] = songs.try_emplace(bars);
  if (fresh) it->second = zelv_bench::long_song(bars);
  return it->second;
}

void BM_PlanLongSong(benchmark::State& state) {
  const auto& map = long_song_of(static_cast<std::size_t>(state.range(0)));
  const auto sim = cd::similarity_rows(map).value();
  for (auto _ : state) {
    auto planned = cd::plan_for_length(map, sim, 4, 60.0);
    benchmark::DoNotOptimize(planned.plan.found);
  }
}
BENCHMARK(BM_PlanLongSong)->Arg(145)->Arg(273)->Arg(753)->Unit(benchmark::kMillisecond);

// The search a plan falls back to when nothing lands on a coarser grid: button endings on a
// one-bar grid, where the three-part edits are most numerous.
void BM_PlanLongSongFinestButtons(benchmark::State& state) {
  const auto& map = long_song_of(static_cast<std::size_t>(state.range(0)));
  const auto sim = cd::similarity_rows(map).value();
  for (auto _ : state) {
    auto planned = cd::plan_scored(map, sim, 1, true, 60.0);
    benchmark::DoNotOptimize(planned.plan.found);
  }
}
BENCHMARK(BM_PlanLongSongFinestButtons)->Arg(145)->Arg(273)->Unit(benchmark::kMillisecond)->Iterations(1);

const fs::path& stems_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-cutdown-1";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      for (int i = 0; i < kStems; ++i) {
        const std::string wav = (dir / ("stem" + std::to_string(i) + ".wav")).string();
        const std::string raw = (dir / ("stem" + std::to_string(i) + ".f32")).string();
        const std::string hz = std::to_string(110 * (i + 1));
        if (!zelv_bench::run_quiet({"sox",     "-n",
                                    "-r",      std::to_string(kRate),
                                    "-c",      "2",
                                    "-b",      "32",
                                    "-e",      "floating-point",
                                    wav,       "synth",
                                    "240",     "pinknoise",
                                    "sine",    hz,
                                    "tremolo", "2",
                                    "40",      "gain",
                                    "-18"}) ||
            !zelv_bench::run_quiet({"sox", wav, "-t", "f32", raw})) {
          return false;
        }
      }
      return true;
    });
  });
  return dir;
}

std::vector<float> bench_read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> out(fs::file_size(path) / 4);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
  return out;
}

// The ffmpeg graph for `stems` stems: the three parts of each stem joined with 20 ms crossfades,
// then summed.
std::string bench_graph(int stems) {
  std::string g;
  const char* parts[] = {"atrim=start=8:end=16", "atrim=start=40:end=48", "atrim=start=72:end=84"};
  for (int i = 0; i < stems; ++i) {
    const std::string s = std::to_string(i);
    g += "[" + s + ":a]asplit=3[a" + s + "][b" + s + "][c" + s + "];";
    g += "[a" + s + "]" + parts[0] + ",asetpts=PTS-STARTPTS[p" + s + "];";
    g += "[b" + s + "]" + parts[1] + ",asetpts=PTS-STARTPTS[q" + s + "];";
    g += "[c" + s + "]" + parts[2] + ",asetpts=PTS-STARTPTS[r" + s + "];";
    g += "[p" + s + "][q" + s + "]acrossfade=d=0.02[x" + s + "];";
    g += "[x" + s + "][r" + s + "]acrossfade=d=0.02,apad=whole_dur=30[y" + s + "];";
  }
  for (int i = 0; i < stems; ++i) g += "[y" + std::to_string(i) + "]";
  g += "amix=inputs=" + std::to_string(stems) + ":normalize=0[out]";
  return g;
}

void BM_RenderBesideTool(benchmark::State& state) {
  const fs::path dir = stems_dir();
  if (!fs::exists(dir / "done")) {
    state.SkipWithError("sox couldn't make the stems");
    return;
  }
  const auto& map = bench_song();
  std::vector<std::vector<float>> audio;
  for (int i = 0; i < kStems; ++i)
    audio.push_back(bench_read_raw(dir / ("stem" + std::to_string(i) + ".f32")));
  const char* roles[] = {"drums", "bass", "keys", "keys", "pads", "guitar", "fx", "vocals"};
  std::vector<cd::render::MixTypeAudio> live(3);
  std::vector<std::vector<float>> mixes(3, std::vector<float>(audio[0].size(), 0.0F));
  const char* names[] = {"full", "instrumental", "underscore"};
  for (int m = 0; m < 3; ++m) {
    live[m].name = names[m];
    for (int i = 0; i < kStems - m; ++i) {
      live[m].stems.push_back({static_cast<std::uint64_t>(i), audio[i], roles[i]});
      for (std::size_t k = 0; k < mixes[m].size() && k < audio[i].size(); ++k) mixes[m][k] += audio[i][k];
    }
    live[m].mix = mixes[m];
  }
  cd::Candidate c;
  c.segments = {{4, 8}, {20, 24}, {36, 42}};
  c.end_kind = "button";
  double ours = 0;
  double tool = 0;
  std::size_t fixes = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto round = cd::render::render_mix_types(live, map, kRate, c, {1.0, 1.0}, 30.0, true);
    if (!round) {
      state.SkipWithError("rendering failed");
      return;
    }
    fixes = round->fixes.size();
    for (const auto& r : round->results) {
      std::ofstream out(dir / ("ours-" + r.name + ".f32"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(r.edit.mix.data()),
                static_cast<std::streamsize>(r.edit.mix.size() * 4));
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    ours += took;
    start = Clock::now();
    for (int m = 0; m < 3; ++m) {
      std::vector<std::string> args = {"ffmpeg", "-nostdin", "-nostats", "-y"};
      for (int i = 0; i < kStems - m; ++i) {
        args.insert(args.end(), {"-i", (dir / ("stem" + std::to_string(i) + ".wav")).string()});
      }
      args.insert(args.end(), {"-filter_complex", bench_graph(kStems - m), "-map", "[out]", "-c:a",
                               "pcm_f32le", (dir / ("tool-" + std::string(names[m]) + ".wav")).string()});
      if (!zelv_bench::run_quiet(args)) {
        state.SkipWithError("the ffmpeg tool failed");
        return;
      }
    }
    tool += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ffmpeg_ms"] = 1000 * tool / n;
  state.counters["ratio"] = ours / tool;
  state.counters["fixes"] = static_cast<double>(fixes);
}
BENCHMARK(BM_RenderBesideTool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

// The 4-minute 8-stem song as an analysed track: the stems above as its parts, the map above.
BenchTrack& bench_track() {
  static BenchTrack track = [] {
    BenchTrack t;
    t.map = bench_song();
    const fs::path dir = stems_dir();
    static const char* groups[] = {"drums", "bass", "keys", "keys", "pads", "guitar", "fx", "vocals"};
    t.grouped.rate = kRate;
    for (int i = 0; i < kStems; ++i) {
      const auto raw = bench_read_raw(dir / ("stem" + std::to_string(i) + ".f32"));
      quor_core::arrange::StemAudio stem;
      stem.name = "stem" + std::to_string(i);
      stem.path = dir / (stem.name + ".wav");
      stem.group = groups[i];
      stem.stereo.resize(raw.size() / 2);
      for (std::size_t k = 0; k < stem.stereo.size(); ++k) stem.stereo[k] = {raw[2 * k], raw[2 * k + 1]};
      t.map.stems.push_back({stem.name, groups[i], stem.path.filename().string()});
      t.grouped.stems.push_back(std::move(stem));
    }
    t.sim = cd::similarity_rows(t.map).value();
    t.roles = quor_core::arrange::Roles{};
    return t;
  }();
  return track;
}

// A 30 s audition of the top-ranked edit, as the Cutdowns screen asks for it. "Fresh" forgets
// what the track keeps between commands before each audition (so prepares, plans and searches
// again, as every audition did before the track kept them); "Repeated" auditions again.
void bench_audition(benchmark::State& state, bool fresh) {
  if (!fs::exists(stems_dir() / "done")) {
    state.SkipWithError("sox couldn't make the stems");
    return;
  }
  auto& track = bench_track();
  cd::deliver::Choice choice;
  choice.length = 30;
  const fs::path path = stems_dir() / "audition.wav";
  if (!cd::deliver::make_and_audition(track, choice, "full", path, {})) {
    state.SkipWithError("the audition failed");
    return;
  }
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      track.memo = cd::deliver::TrackMemo{};
      state.ResumeTiming();
    }
    auto made = cd::deliver::make_and_audition(track, choice, "full", path, {});
    benchmark::DoNotOptimize(made);
  }
}
void BM_AuditionFresh(benchmark::State& state) { bench_audition(state, true); }
void BM_AuditionRepeated(benchmark::State& state) { bench_audition(state, false); }
BENCHMARK(BM_AuditionFresh)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AuditionRepeated)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

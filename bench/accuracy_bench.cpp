// How often the one-pass analysis finds the tempo and key of generated songs with known answers,
// next to `aubio tempo` on the same files. 32 songs are written as MIDI (python3 with mido), each
// in its own key (all 24 keys), tempo (60 to 180 BPM), metre (3/4 or 4/4) and with or without a
// drum kit, and rendered by fluidsynth with the General MIDI soundfont. A second set of 32
// (`HeldOut`: 55 to 200 BPM, other keys, metres and kits) checks that rules fitted on the first
// still hold. Not a timed test: the counters are the shares of songs right, which the closing
// notes quote.
//
//   zelv-bench --benchmark_filter=Accuracy     # ZELV_BEATS_MODEL=models/beats.onnx: tempo from beats
//
// Counters: tempo within 4 % of the truth (`tempo4`), tempo off by an octave (twice or half,
// within 4 %: `octave`), a wrong tempo given at high confidence (`wrong_high`), the key exactly
// right (`key`), the same two tempo figures for aubio, and `songs`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.hpp"
#include "quor-core/analysis/analyse.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/syscmd.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSongs = R"PY(import sys, os, mido
out = sys.argv[1]
held_out = len(sys.argv) > 2 and sys.argv[2] == "held-out"
tonics = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
major = [0, 2, 4, 5, 7, 9, 11]; minor = [0, 2, 3, 5, 7, 8, 11]
lines = []
for i in range(32):
    tonic = (i * 7) % 12
    mode = "major" if i < 12 or (i >= 24 and i % 2 == 0) else "minor"
    bpm = round(60 + (i * 37) % 121)
    beats = 3 if i % 3 == 0 else 4
    drums = i % 2 == 0
    if held_out:  # other tempos (55 to 200 BPM), metres and kits, for rules tuned on the first set
        tonic = (i * 5 + 2) % 12
        mode = "minor" if i % 2 == 0 else "major"
        bpm = round(55 + (i * 53) % 146)
        beats = 3 if i % 4 == 1 else 4
        drums = i % 3 == 0
    scale = minor if mode == "minor" else major
    # I-IV-V-I (i-iv-V-i): chord roots on scale degrees 0, 3, 4, 0; V is major in both modes.
    def triad(degree):
        notes = [scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]
        return [48 + tonic + n for n in notes]
    progression = [triad(0), triad(3), triad(4), triad(0)]
    mid = mido.MidiFile(ticks_per_beat=480)
    tr = mido.MidiTrack(); mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(bpm)))
    tr.append(mido.MetaMessage("time_signature", numerator=beats, denominator=4))
    tr.append(mido.Message("program_change", channel=0, program=0))
    tr.append(mido.Message("program_change", channel=1, program=33))
    bars = max(8, round(36 * bpm / 60 / beats))
    events = []  # (tick, message)
    for bar in range(bars):
        chord = progression[(bar // 2) % 4]
        for beat in range(beats):
            t = (bar * beats + beat) * 480
            accent = 96 if beat == 0 else 70
            for n in chord:
                events.append((t, mido.Message("note_on", channel=0, note=n + 12, velocity=accent)))
                events.append((t + 400, mido.Message("note_off", channel=0, note=n + 12)))
            if beat == 0 or (beats == 4 and beat == 2):
                events.append((t, mido.Message("note_on", channel=1, note=chord[0] - 12, velocity=100)))
                events.append((t + 900, mido.Message("note_off", channel=1, note=chord[0] - 12)))
            if drums:
                kick = beat == 0 or (beats == 4 and beat == 2)
                hit = 36 if kick else 38
                events.append((t, mido.Message("note_on", channel=9, note=hit, velocity=110)))
                events.append((t + 100, mido.Message("note_off", channel=9, note=hit)))
                for half in (0, 240):
                    events.append((t + half, mido.Message("note_on", channel=9, note=42, velocity=70)))
                    events.append((t + half + 60, mido.Message("note_off", channel=9, note=42)))
    events.sort(key=lambda e: (e[0], e[1].type == "note_on"))
    last = 0
    for tick, msg in events:
        tr.append(msg.copy(time=tick - last)); last = tick
    name = "song%02d" % i
    mid.save(os.path.join(out, name + ".mid"))
    lines.append("%s %d %s %s %d %d" % (name, bpm, tonics[tonic], mode, beats, 1 if drums else 0))
open(os.path.join(out, "truth.txt"), "w").write("\n".join(lines) + "\n")
)PY";

struct Song {
  std::string name;
  double bpm = 0;
  std::string tonic;
  std::string mode;
};

// The folder of a set of songs, made on first use: "main" or "held-out".
fs::path songs_dir(const std::string& set) {
  const fs::path dir = fs::temp_directory_path() /
                       (set == "main" ? std::string("zelv-bench-accuracy-1") : "zelv-bench-accuracy-" + set);
  static std::mutex made;
  const std::lock_guard lock(made);
  zelv_bench::make_once(dir, [&] {
    { std::ofstream(dir / "songs.py") << kSongs; }
    if (!zelv_bench::run_quiet({"python3", (dir / "songs.py").string(), dir.string(), set})) return false;
    std::ifstream truth(dir / "truth.txt");
    for (std::string line; std::getline(truth, line);) {
      const std::string name = line.substr(0, line.find(' '));
      if (!zelv_bench::run_quiet({"fluidsynth", "-ni", "-F", (dir / (name + ".wav")).string(), "-r", "44100",
                                  "/usr/share/sounds/sf2/FluidR3_GM.sf2", (dir / (name + ".mid")).string()}))
        return false;
    }
    return true;
  });
  return dir;
}

std::vector<Song> truth(const fs::path& dir) {
  std::vector<Song> songs;
  std::ifstream in(dir / "truth.txt");
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    Song s;
    words >> s.name >> s.bpm >> s.tonic >> s.mode;
    if (!s.name.empty()) songs.push_back(s);
  }
  return songs;
}

bool within(double got, double want) { return std::abs(got - want) <= 0.04 * want; }

// The pitch class of a tonic however it is spelled ("C#" and "Db" alike); -1 for no name.
int pitch_class(const std::string& tonic) {
  static const std::string letters = "C D EF G A B";
  if (tonic.empty()) return -1;
  const auto at = letters.find(tonic[0]);
  if (at == std::string::npos) return -1;
  int pc = static_cast<int>(at);
  for (std::size_t i = 1; i < tonic.size(); ++i) pc += tonic[i] == '#' ? 1 : (tonic[i] == 'b' ? -1 : 0);
  return (pc + 12) % 12;
}

// The tempo `aubio tempo` settles on: the median of the tempi it prints, one per beat.
std::optional<double> aubio_tempo(const fs::path& wav) {
  auto command = quor_core::syscmd::system_command("aubio");
  if (!command) return std::nullopt;
  command->arguments = {"tempo", "-i", wav.string()};
  auto ran = quor_core::syscmd::run_captured(*command, {});
  if (!ran || ran->exit_code != 0) return std::nullopt;
  std::istringstream in(ran->standard_output);
  std::vector<double> tempi;
  for (std::string line; std::getline(in, line);) {
    double v = 0;
    if (std::istringstream(line) >> v) tempi.push_back(v);
  }
  if (tempi.empty()) return std::nullopt;
  std::ranges::sort(tempi);
  return tempi[tempi.size() / 2];
}

void accuracy_on(benchmark::State& state, const std::string& set) {
  const fs::path dir = songs_dir(set);
  const auto songs = truth(dir);
  if (songs.size() < 30) {
    state.SkipWithError("the songs could not be made (python3 with mido, fluidsynth, fluid-soundfont-gm)");
    return;
  }
  double tempo4 = 0, octave = 0, wrong_high = 0, key = 0, aubio4 = 0, aubio_octave = 0;
  for (auto _ : state) {
    tempo4 = octave = wrong_high = key = aubio4 = aubio_octave = 0;
    for (const auto& song : songs) {
      const fs::path wav = dir / (song.name + ".wav");
      auto container = quor_core::sniff::sniff_path(wav);
      if (!container) continue;
      quor_core::analysis::AnalyseOptions options;
      options.beat_mode = quor_core::features::BeatMode::Music;
      auto full = quor_core::analysis::analyse_full(wav, *container, options);
      std::string line =
          song.name + " truth " + std::to_string(song.bpm) + " " + song.tonic + " " + song.mode;
      if (full && full->features) {
        const auto& f = *full->features;
        if (f.tempo) {
          tempo4 += within(f.tempo->bpm, song.bpm);
          octave += within(f.tempo->bpm, 2 * song.bpm) || within(f.tempo->bpm, song.bpm / 2);
          const bool high = f.tempo->confidence == quor_core::music_model::Confidence::High;
          wrong_high += high && !within(f.tempo->bpm, song.bpm);
          line += " ours " + std::to_string(f.tempo->bpm) + (high ? " high" : " not-high");
        }
        if (f.key) {
          const bool minor = f.key->key.mode == quor_core::lexicon::Mode::Minor;
          key += pitch_class(f.key->key.tonic) == pitch_class(song.tonic) && minor == (song.mode == "minor");
          line += " " + f.key->key.tonic + (minor ? " minor" : " major");
        }
      }
      if (auto a = aubio_tempo(wav)) {
        aubio4 += within(*a, song.bpm);
        aubio_octave += within(*a, 2 * song.bpm) || within(*a, song.bpm / 2);
        line += " aubio " + std::to_string(*a);
      }
      if (std::getenv("ZELV_BENCH_VERBOSE") != nullptr) std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  const auto n = static_cast<double>(songs.size());
  state.counters["songs"] = n;
  state.counters["tempo4"] = tempo4 / n;
  state.counters["octave"] = octave / n;
  state.counters["wrong_high"] = wrong_high / n;
  state.counters["key"] = key / n;
  state.counters["aubio_tempo4"] = aubio4 / n;
  state.counters["aubio_octave"] = aubio_octave / n;
}

void BM_AccuracyOnGeneratedSongs(benchmark::State& state) { accuracy_on(state, "main"); }
void BM_AccuracyOnHeldOutSongs(benchmark::State& state) { accuracy_on(state, "held-out"); }

BENCHMARK(BM_AccuracyOnGeneratedSongs)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_AccuracyOnHeldOutSongs)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

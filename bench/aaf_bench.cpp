// Writing the AAF of a session of 200 stereo stems (each a 2 s WAV linked by URL, at staggered
// positions, through master, file and import sources and a channel combiner) next to pyaaf2, a
// pure-Python AAF library, linking the same 200 WAVs into one composition (file source, master
// and one clip per stem) as a whole `python3` process. Run under `taskset -c 0` for one core.
// The stems are made once under the temporary folder and kept for later runs.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/session/aaf/writer.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kStems = 200;
constexpr std::uint32_t kRate = 48000;

// The same linking done with pyaaf2: argv = pyaaf2 folder, stems folder, output file.
constexpr std::string_view kPyaaf2Script = R"(import os, sys
sys.path.insert(0, sys.argv[1])
import aaf2
from aaf2.ama import get_wave_fmt, create_network_locator
stems, out = sys.argv[2], sys.argv[3]
names = sorted(n for n in os.listdir(stems) if n.endswith(".wav"))
with aaf2.open(out, "w") as f:
    comp = f.create.CompositionMob("Bench")
    comp.usage = "Usage_TopLevel"
    f.content.mobs.append(comp)
    for i, name in enumerate(names):
        path = os.path.join(stems, name)
        frames = (os.path.getsize(path) - 44) // 4
        src = f.create.SourceMob(name + " <SOURCE MOB>")
        d = f.create.WAVEDescriptor()
        d["SampleRate"].value = 48000
        d["Summary"].value = get_wave_fmt(path)
        d["Length"].value = frames
        d["ContainerFormat"].value = f.dictionary.lookup_containerdef("AAF")
        d["Locator"].append(create_network_locator(f, path))
        src.descriptor = d
        master = f.create.MasterMob(name)
        for ch in (1, 2):
            s = src.create_empty_slot(edit_rate=48000, media_kind="sound", slot_id=ch)
            s.segment.length = frames
            m = master.create_timeline_slot(edit_rate=48000, slot_id=ch)
            m.segment = src.create_source_clip(slot_id=ch, length=frames, media_kind="sound")
        f.content.mobs.append(src)
        f.content.mobs.append(master)
        t = comp.create_sound_slot(edit_rate=48000)
        t.segment.components.append(f.create.Filler("sound", i * 4800))
        t.segment.components.append(master.create_source_clip(slot_id=1, length=frames, media_kind="sound"))
)";

struct AafBenchInput {
  fs::path dir = fs::temp_directory_path() / "zelv-bench-aaf";
  std::vector<quor_core::build::PlanItem> items;
  AafBenchInput() {
    zelv_bench::make_once(dir / "Audio Files", [&] {
      const std::vector<float> samples(std::size_t{2} * kRate * 2, 0.1f);
      for (int i = 0; i < kStems; ++i)
        quor_core::wav_fixture::write_wav(dir / "Audio Files" / fmt::format("Stem {:03}.wav", i),
                                          {.rate = kRate, .channels = 2, .bits = 16}, samples);
      return true;
    });
    std::ofstream(dir / "link.py") << kPyaaf2Script;
    for (int i = 0; i < kStems; ++i) {
      quor_core::build::PlanItem item;
      item.name = fmt::format("Stem {:03}", i);
      item.file = fmt::format("Audio Files/Stem {:03}.wav", i);
      item.channels = 2;
      item.frames = std::uint64_t{2} * kRate;
      item.position_secs = i * 0.1;
      items.push_back(item);
    }
  }
};

AafBenchInput& aaf_input() {
  static AafBenchInput input;
  return input;
}

void BM_AafWrite200StereoStems(benchmark::State& state) {
  AafBenchInput& in = aaf_input();
  const quor_core::aaf::PlanView plan{"Bench (Zelv Audio)", kRate, quor_core::build::Daw::ProTools, in.items};
  for (auto _ : state) {
    auto written = quor_core::aaf::write_plan(plan, in.dir, in.dir, in.dir / "ours.aaf");
    if (!written) state.SkipWithError(written.error().display().c_str());
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(in.dir / "ours.aaf"));
}
BENCHMARK(BM_AafWrite200StereoStems)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pyaaf2Link200StereoStems(benchmark::State& state) {
  AafBenchInput& in = aaf_input();
  fs::path judges;
  for (auto d = quor_core::tools::source_dir(); !d.empty() && d != d.root_path(); d = d.parent_path()) {
    if (fs::exists(d.parent_path() / "shared/judges/tools/pyaaf2")) {
      judges = d.parent_path() / "shared/judges/tools/pyaaf2";
      break;
    }
  }
  if (judges.empty()) {
    state.SkipWithError("pyaaf2 not found beside the source tree");
    return;
  }
  for (auto _ : state) {
    if (!zelv_bench::run_quiet({"python3", (in.dir / "link.py").string(), judges.string(),
                                (in.dir / "Audio Files").string(), (in.dir / "theirs.aaf").string()}))
      state.SkipWithError("the pyaaf2 script failed");
  }
}
BENCHMARK(BM_Pyaaf2Link200StereoStems)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

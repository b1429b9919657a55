// Writing tagged copies of 300 three-minute files of mixed formats (WAV, FLAC, MP3, Ogg Vorbis,
// M4A; 60 each) with the metadata write into copies, beside what a person would do by hand with
// the reference tools: `cp` each file, set its title with mutagen, and compare the decoded audio
// of source and copy with `ffmpeg -v quiet -i f -map 0:a -f md5 -`. Our write checks the same
// thing (it hashes the bytes that carry the audio in both, which the tag writers copy unchanged)
// and adds its record and staging folder.
//
// Each benchmark reports "cpu_s": the processor seconds of the write, user and system: ours from
// this process, the reference's from the tool processes it waited for.
//
// Both sides are meant to run on one core; run it by hand pinned, the tools inherit the pinning:
//
//   taskset -c 0 build/bench/zelv-bench --benchmark_filter=MetadataCopies --benchmark_repetitions=5
//
// The in-place pair (MetadataInPlace) writes one field into working copies of the same files,
// beside one mutagen process doing the same; the copies are synced to the disk before each side
// starts.
//
// The files (about 3 GB) are made once into a folder under the temporary folder.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/metadata/apply.hpp"

namespace {

namespace fs = std::filesystem;
namespace apply = quor_core::metadata::apply;

using zelv_bench::run_quiet;

constexpr int kPerFormat = 60;
constexpr const char* kExtensions[] = {"wav", "flac", "mp3", "ogg", "m4a"};

const fs::path& metadata_bench_source() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-metadata" / "Source";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      // One three-minute file per format (music-like: two tones and a little noise), copied under
      // 60 names each.
      for (const char* ext : kExtensions) {
        const auto first = dir / fmt::format("track-000.{}", ext);
        if (!run_quiet({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=220:duration=180,volume=0.4[a];sine=frequency=331:duration=180[b];"
                        "anoisesrc=d=180:a=0.02[c];[a][b][c]amix=inputs=3",
                        "-ac", "2", "-ar", "44100", first.string()}))
          return false;
        for (int i = 1; i < kPerFormat; ++i)
          fs::copy_file(first, dir / fmt::format("track-{:03}.{}", i, ext));
      }
      return true;
    });
  });
  return dir;
}

// User and system seconds of this process (`RUSAGE_SELF`) or of the children it waited for.
double cpu_seconds(int who) {
  struct rusage use {};
  ::getrusage(who, &use);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(use.ru_utime) + secs(use.ru_stime);
}

// Adds the processor seconds `who` spends in `work` to the "cpu_s" counter.
template <class Work>
void counted(benchmark::State& state, int who, double& total, Work work) {
  const double before = cpu_seconds(who);
  work();
  total += cpu_seconds(who) - before;
  state.counters["cpu_s"] = total / static_cast<double>(state.iterations() == 0 ? 1 : state.iterations());
}

std::vector<std::string> metadata_bench_names() {
  std::vector<std::string> names;
  for (const char* ext : kExtensions)
    for (int i = 0; i < kPerFormat; ++i) names.push_back(fmt::format("track-{:03}.{}", i, ext));
  return names;
}

// The title "Rain" for every file of the benchmark folder, to be written where the caller says.
apply::WriteRequest rain_titles() {
  apply::WriteRequest request;
  for (const auto& name : metadata_bench_names())
    request.items.push_back({name, {{quor_core::metadata::Field::Title, "Rain"}}});
  return request;
}

void BM_MetadataCopies_Ours(benchmark::State& state) {
  const auto& source = metadata_bench_source();
  const auto out = source.parent_path() / "ours";
  apply::WriteRequest request = rain_titles();
  std::atomic<bool> cancel{false};
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    request.target = apply::Copies{out.string()};
    state.ResumeTiming();
    counted(state, RUSAGE_SELF, cpu, [&] {
      auto done = apply::run(source, request, {}, cancel);
      if (!done || done->written != request.items.size()) state.SkipWithError("the write failed");
    });
  }
  fs::remove_all(out);
}

// One mutagen process setting the title "Rain" in every file named after it, as a shell command.
constexpr std::string_view kMutagenTitles = R"(/usr/bin/python3 -c "
import sys, mutagen
from mutagen.id3 import TIT2
for p in sys.argv[1:]:
    f = mutagen.File(p)
    if f.tags is None: f.add_tags()
    if p.endswith(('.wav', '.mp3')): f.tags.add(TIT2(encoding=3, text='Rain'))
    elif p.endswith('.m4a'): f.tags['\\xa9nam'] = 'Rain'
    else: f.tags['title'] = 'Rain'
    f.save()
")";

// The same by hand: a shell loop of cp, one mutagen process setting every title, and ffmpeg's
// MD5 of the decoded audio of each source and copy.
void BM_MetadataCopies_Reference(benchmark::State& state) {
  const auto& source = metadata_bench_source();
  const auto out = source.parent_path() / "reference";
  const std::string script = fmt::format(
      R"(set -e
cd '{0}'
for f in track-*; do cp "$f" '{1}/'; done
{2} '{1}'/track-*
for f in track-*; do ffmpeg -v quiet -i "$f" -map 0:a -f md5 - >/dev/null; ffmpeg -v quiet -i '{1}'/"$f" -map 0:a -f md5 - >/dev/null; done
)",
      source.string(), out.string(), kMutagenTitles);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    counted(state, RUSAGE_CHILDREN, cpu, [&] {
      if (!run_quiet({"sh", "-c", script})) state.SkipWithError("the reference loop failed");
    });
  }
  fs::remove_all(out);
}

// One field written in place into the 300 files: where the tagged file keeps the audio where it
// lies (FLAC with padding, MP4 with its index last), ours keeps the old bytes of the tag stretches,
// journals them and rewrites those stretches alone; any other file it backs up, journals, writes
// tagged beside it with the bytes carrying its audio compared, and renames over the file.
void BM_MetadataInPlace_Ours(benchmark::State& state) {
  const auto& source = metadata_bench_source();
  const auto work = source.parent_path() / "in-place-ours";
  apply::WriteRequest request = rain_titles();
  request.target = apply::InPlace{};
  std::atomic<bool> cancel{false};
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::copy(source, work);
    // The copies reach the disk before the clock starts: a write that syncs would otherwise pay
    // for writing them out.
    ::sync();
    state.ResumeTiming();
    counted(state, RUSAGE_SELF, cpu, [&] {
      auto done = apply::run(work, request, {}, cancel);
      if (!done || done->written != request.items.size()) state.SkipWithError("the write failed");
    });
  }
  fs::remove_all(work);
}

// The same by hand: one mutagen process setting every title in place.
void BM_MetadataInPlace_Reference(benchmark::State& state) {
  const auto& source = metadata_bench_source();
  const auto work = source.parent_path() / "in-place-reference";
  const std::string script = fmt::format(
      R"(set -e
{1} '{0}'/track-*
)",
      work.string(), kMutagenTitles);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(work);
    fs::copy(source, work);
    // The copies reach the disk before the clock starts: a write that syncs would otherwise pay
    // for writing them out.
    ::sync();
    state.ResumeTiming();
    counted(state, RUSAGE_CHILDREN, cpu, [&] {
      if (!run_quiet({"sh", "-c", script})) state.SkipWithError("the reference loop failed");
    });
  }
  fs::remove_all(work);
}

BENCHMARK(BM_MetadataCopies_Ours)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MetadataCopies_Reference)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MetadataInPlace_Ours)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MetadataInPlace_Reference)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

// Reading the tags of 1,000 files of mixed formats (WAV, AIFF, MP3, FLAC, Ogg Vorbis, M4A), our
// readers beside a Python loop over mutagen (all files, and each format on its own) and beside
// `exiftool -fast` on the same folder. The files are made once into a temporary folder: one
// second of audio per format from the `ffmpeg` tool, tagged by mutagen as other programs tag
// them (title, artist, album, genre, comment, composer and a 400 KB cover picture), copied under
// 1,000 names.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_util.hpp"
#include "quor-core/metadata/io.hpp"

namespace {

namespace fs = std::filesystem;

using zelv_bench::run_quiet;

constexpr int kFiles = 1000;
constexpr const char* kExtensions[] = {"wav", "aiff", "mp3", "flac", "ogg", "m4a"};

// Tags one file per format as other programs do: python3 tag.py FILE...
constexpr const char* kTagScript = R"PY(
import base64, random, sys
import mutagen
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, COMM, TCOM, APIC
from mutagen.flac import Picture
random.seed(1)
cover = b'\x89PNG\r\n\x1a\n' + bytes(random.getrandbits(8) for _ in range(400 * 1024))
text = {'title': 'Rain', 'artist': 'Ana', 'album': 'Weather', 'genre': 'Ambient', 'comment': 'Calm and slow',
        'composer': 'Ana Lee (PRS)'}
for path in sys.argv[1:]:
    f = mutagen.File(path)
    if path.endswith(('.mp3', '.wav', '.aiff')):
        if f.tags is None: f.add_tags()
        t = f.tags
        t.add(TIT2(encoding=3, text=[text['title']])); t.add(TPE1(encoding=3, text=[text['artist']]))
        t.add(TALB(encoding=3, text=[text['album']])); t.add(TCON(encoding=3, text=[text['genre']]))
        t.add(COMM(encoding=3, lang='eng', desc='', text=[text['comment']]))
        t.add(TCOM(encoding=3, text=[text['composer']]))
        t.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=cover))
    elif path.endswith('.m4a'):
        f['\xa9nam'] = text['title']; f['\xa9ART'] = text['artist']; f['\xa9alb'] = text['album']
        f['\xa9gen'] = text['genre']; f['\xa9cmt'] = text['comment']; f['\xa9wrt'] = text['composer']
        f['covr'] = [mutagen.mp4.MP4Cover(cover, imageformat=mutagen.mp4.MP4Cover.FORMAT_PNG)]
    else:
        for k, v in text.items(): f[k] = v
        p = Picture(); p.type = 3; p.mime = 'image/png'; p.data = cover
        if path.endswith('.flac'): f.add_picture(p)
        else: f['METADATA_BLOCK_PICTURE'] = base64.b64encode(p.write()).decode('ascii')
    f.save()
)PY";

// Reads every file's tags with mutagen, as a script that lists a folder's tags would.
constexpr const char* kMutagenLoop = R"PY(
import sys, mutagen
for path in sys.argv[1:]:
    f = mutagen.File(path)
    tags = dict(f.tags or {})
)PY";

const fs::path& bench_dir() {
  static const fs::path dir = fs::temp_directory_path() / "zelv-bench-tags-v2";
  static std::once_flag once;
  std::call_once(once, [] {
    zelv_bench::make_once(dir, [] {
      fs::create_directories(dir / "files");
      std::vector<fs::path> bases;
      std::vector<std::string> tag_args = {"python3", "-c", kTagScript};
      for (const char* ext : kExtensions) {
        const auto base = dir / fmt::format("base.{}", ext);
        std::vector<std::string> args = {
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2"};
        if (std::string_view(ext) == "mp3")
          args.insert(args.end(), {"-id3v2_version", "0", "-write_xing", "0"});
        args.push_back(base.string());
        if (!run_quiet(args)) return false;
        bases.push_back(base);
        tag_args.push_back(base.string());
      }
      if (!run_quiet(tag_args)) return false;
      for (int i = 0; i < kFiles; ++i) {
        const auto& base = bases[static_cast<std::size_t>(i) % bases.size()];
        std::error_code ec;
        fs::copy_file(base, dir / "files" / fmt::format("f{}{}", i, base.extension().string()),
                      fs::copy_options::overwrite_existing, ec);
        if (ec) return false;
      }
      return true;
    });
  });
  return dir;
}

// The files of one format (index into kExtensions), or all of them for -1.
std::vector<fs::path> files_of(int format) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(bench_dir() / "files"))
    if (format < 0 || e.path().extension() == fmt::format(".{}", kExtensions[format]))
      out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The folder table: every file sniffed and read, on all worker threads.
void BM_ReadFolderOurs(benchmark::State& state) {
  const fs::path folder = bench_dir() / "files";
  std::atomic<bool> cancel{false};
  for (auto _ : state) {
    auto rows = quor_core::metadata::read_folder(folder, cancel);
    if (!rows || rows->size() != kFiles) {
      state.SkipWithError(rows ? "wrong row count" : rows.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows->data());
  }
}

// The files one after another on one thread: all of them (-1), or one format.
void BM_ReadEachOurs(benchmark::State& state) {
  const auto paths = files_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& p : paths) {
      auto read = quor_core::metadata::read(p);
      if (!read || read->meta.size() < 5) {
        state.SkipWithError(read ? "tags missing" : read.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(read->meta.size());
    }
  }
  state.SetLabel(state.range(0) < 0 ? "all" : kExtensions[state.range(0)]);
}

// The same files through mutagen in one Python process, start-up included.
void BM_ReadEachMutagen(benchmark::State& state) {
  std::vector<std::string> args = {"python3", "-c", kMutagenLoop};
  for (const auto& p : files_of(static_cast<int>(state.range(0)))) args.push_back(p.string());
  for (auto _ : state) {
    if (!run_quiet(args)) {
      state.SkipWithError("the mutagen loop failed");
      return;
    }
  }
  state.SetLabel(state.range(0) < 0 ? "all" : kExtensions[state.range(0)]);
}

void BM_ReadExiftoolFast(benchmark::State& state) {
  const std::string folder = (bench_dir() / "files").string();
  for (auto _ : state) {
    if (!run_quiet({"exiftool", "-fast", "-j", "-q", folder})) {
      state.SkipWithError("the exiftool tool failed");
      return;
    }
  }
}

BENCHMARK(BM_ReadFolderOurs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadEachOurs)->DenseRange(-1, 5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadEachMutagen)->DenseRange(-1, 5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadExiftoolFast)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

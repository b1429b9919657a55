/*
 * Checks the synthesis against an independent numpy reference, and the making of the project
 * folder on a real file system. For the synthesis, a Python script writes its stems as raw floats
 * into a temporary folder, and the test reads them back and compares the largest difference with
 * one 24-bit step. The project tests each call ensure in a temporary folder of their own. They
 * cover a first build and a repeated call, a folder that belongs to someone else, and stale
 * staging met by several calls at once.
 */
#include "quor-core/samples/sample_project.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/publish.hpp"
#include "quor-core/testing/read_back.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::sample_project {
namespace {

namespace fs = std::filesystem;

// One step of the 24-bit scale: the tolerance the stems are held to.
constexpr double kDemoLsb24 = 1.0 / 8388608.0;

// The formulas again in numpy, every step in float32 in the written order and each elementary
// function rounded once to float32, as an independent reference for the synthesis.
constexpr std::string_view kDemoGoldenScript = R"PY(
import sys
import numpy as np

f32 = np.float32
out = sys.argv[1]
PI = f32(3.1415927)
TWO_PI = f32(2) * PI
R = f32(48000)
N = 312000
i = np.arange(N)
fi = i.astype(f32)


def ex(x):
    return np.exp(np.asarray(x, dtype=np.float64)).astype(f32)


def sn(x):
    return np.sin(np.asarray(x, dtype=np.float64)).astype(f32)


def hz(n):
    return f32(440) * f32(np.exp2(np.float64(f32(n - 69) / f32(12))))


def noise(seed, count):
    x = seed
    vals = np.empty(count, dtype=f32)
    for k in range(count):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        vals[k] = f32(x >> 8) * f32(2.0 ** -23) - f32(1)
    return vals


def save(name, values):
    np.asarray(values, dtype='<f4').tofile(out + '/' + name + '.f32')


t = (i % 31304).astype(f32) / R
kick = ex(f32(-7) * t) * f32(0.9) * sn(TWO_PI * (f32(120) * ex(f32(-30) * t) + f32(50)) * t)

t = ((i + 31304) % 62608).astype(f32) / R
n = noise(7, N)
snare = f32(0.6) * (f32(0.6) * ex(f32(-18) * t) * n + f32(0.5) * ex(f32(-25) * t) * sn(TWO_PI * f32(190) * t))

n = noise(11, N)
p = np.concatenate([np.zeros(1, dtype=f32), n[:-1]])
hats = ex(f32(-60) * (i % 15652).astype(f32) / R) * f32(0.35) * (n - p)

roots = np.array([hz(m) for m in (33, 29, 28, 31)], dtype=f32)
f = roots[(i // 125216) % 4]
phi = TWO_PI * f * fi / R
t = (i % 15652).astype(f32) / R
bass = (f32(0.6) * ex(f32(-6) * t) + f32(0.4)) * f32(0.6) * (sn(phi) + f32(0.3) * sn(f32(2) * phi))

CHORDS = [(57, 60, 64), (53, 57, 60), (52, 55, 60), (55, 59, 62)]


def keys(rate, detune):
    r = f32(rate)
    frames = int(np.floor(6.5 * rate))
    beat = rate * 60 // 92
    bar = 4 * beat
    j = np.arange(frames)
    jf = j.astype(f32)
    h = (j % bar).astype(f32) / r
    c = (j // bar) % 4
    fx = np.array([hz(ch[0]) for ch in CHORDS], dtype=f32)[c]
    fy = np.array([hz(ch[1]) for ch in CHORDS], dtype=f32)[c]
    fz = np.array([hz(ch[2]) for ch in CHORDS], dtype=f32)[c]
    a = (f32(0.45) * ex(f32(-1.5) * h) + f32(0.55)) * np.minimum(f32(40) * h, f32(1))
    d = f32(detune)
    low = f32(0.22) * a * sn(TWO_PI * fx * (f32(1) - d) * jf / r)
    mid = f32(0.22) * a * sn(TWO_PI * fy * jf / r)
    high = f32(0.22) * a * sn(TWO_PI * fz * (f32(1) + d) * jf / r)
    both = np.empty(2 * frames, dtype=f32)
    both[0::2] = low + f32(0.7) * mid + f32(0.4) * high
    both[1::2] = f32(0.4) * low + f32(0.7) * mid + high
    return both


def vocal(melody):
    notes = np.array(melody)[(i // 31304) % 8]
    resting = (notes == 0) | (((i // 62608) % 2 == 1) & ((i // 125216) % 2 == 1))
    f = np.array([hz(m) if m else f32(0) for m in melody], dtype=f32)[(i // 31304) % 8]
    vib = f32(1) + f32(0.006) * sn(TWO_PI * f32(5.5) * fi / R)
    inc = np.where(resting, f32(0), TWO_PI * f * vib / R).astype(f32)
    p = np.concatenate([np.zeros(1, dtype=f32), np.add.accumulate(inc, dtype=f32)[:-1]])
    g = (i % 31304).astype(f32) / R
    shape = f32(0.5) * np.minimum(f32(20) * g, f32(1)) * (f32(1) - np.minimum(f32(1.2) * g, f32(0.6)))
    v = shape * (sn(p) + f32(0.35) * sn(f32(2) * p) + f32(0.15) * sn(f32(3) * p))
    return np.where(resting, f32(0), v).astype(f32)


def stereo(x):
    return np.repeat(x, 2)


lead = vocal([69, 72, 71, 67, 69, 0, 64, 67])
keys48 = keys(48000, 0.0)
total = stereo(kick) + stereo(snare) + stereo(hats) + stereo(bass) + stereo(lead) + keys48
mix = np.clip(f32(0.4) * total, f32(-1), f32(1))

for name, values in [('kick', kick), ('snare', snare), ('hats', hats), ('bass', bass), ('keys48', keys48),
                     ('pad', keys(44100, 0.004)), ('lead', lead),
                     ('old', vocal([69, 71, 72, 67, 64, 0, 64, 69])), ('mix', mix)]:
    save(name, values)
)PY";

// Takes the file as little-endian 32-bit floats in the host's own layout, the form the script
// saves. A file that can't be opened gives an empty vector, which demo_worst then reports as
// infinitely far off.
std::vector<float> demo_read_f32(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// The largest absolute difference between two samples at the same position. Unequal lengths give
// infinity, so a stem that is too short fails any tolerance instead of being compared in part. The
// subtraction is done in double so that it adds no float rounding of its own.
double demo_worst(const std::vector<float>& ours, const std::vector<float>& golden) {
  if (ours.size() != golden.size()) return INFINITY;
  double worst = 0;
  for (std::size_t k = 0; k < ours.size(); ++k)
    worst = std::max(worst, std::abs(static_cast<double>(ours[k]) - static_cast<double>(golden[k])));
  return worst;
}

TEST(DemoSynthesis, AgreesWithAFloat32ReferenceWithinOneStep) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  const temp_dir::TempDir dir("demo-golden");
  // The stream is a temporary, closed and flushed at the end of this statement, so the script is
  // complete on disk before Python starts.
  std::ofstream(dir / "golden.py") << kDemoGoldenScript;
  ASSERT_TRUE(tools::run("python3", {(dir / "golden.py").native(), dir.path().native()}).ok());

  const auto lead = vocal(kMelodyA);
  const auto keys48 = keys(48000, 0.0f);
  // Same order as the script's sum: float addition rounds at each step, so another order could
  // give other last bits.
  const std::array<std::vector<float>, 6> parts = {to_stereo(kick()), to_stereo(snare()), to_stereo(hats()),
                                                   to_stereo(bass()), to_stereo(lead),    keys48};
  // The names double as file names: each must match one the script saves, with .f32 added. A new
  // stem therefore needs an entry in both places.
  const std::vector<std::pair<std::string, std::vector<float>>> ours = {
      {"kick", kick()}, {"snare", snare()},       {"hats", hats()},
      {"bass", bass()}, {"keys48", keys48},       {"pad", keys(44100, 0.004f)},
      {"lead", lead},   {"old", vocal(kMelodyB)}, {"mix", mix(parts)}};
  for (const auto& [name, samples] : ours)
    EXPECT_LE(demo_worst(samples, demo_read_f32(dir / (name + ".f32"))), kDemoLsb24) << name;

  // ⌊6.5 × 44100⌋ = 286650 frames, with two samples each.
  EXPECT_EQ(keys(44100, 0.004f).size(), 2u * 286'650);
  const auto mixed = mix(parts);
  EXPECT_TRUE(std::ranges::all_of(mixed, [](float s) { return s >= -1.0f && s <= 1.0f; }));
  // Guards against the two takes turning out the same. Both melodies open on note 69, so they part
  // only from the second beat, where one has 72 and the other 71.
  EXPECT_NE(demo_worst(vocal(kMelodyA), vocal(kMelodyB)), 0.0);
}

TEST(DemoProject, MadeOnceWithItsFilesAndFaults) {
  const temp_dir::TempDir dir("demo-made");
  const auto made = ensure(dir.path());
  ASSERT_TRUE(made) << made.error().display();
  const fs::path folder = dir / std::string(kFolderName);
  EXPECT_EQ(*made, folder);
  EXPECT_EQ(read_back::text(folder / "Notes from Edo.txt"), kNotesText);
  EXPECT_EQ(read_back::text(folder / ".zelv-sample-project"), kMarkerText);
  // The comparisons above use the same constants as the code and would follow any edit to them;
  // the sizes pin the texts themselves.
  EXPECT_EQ(kMarkerText.size(), 49u);
  EXPECT_EQ(kNotesText.size(), 196u);
  // The duplicated take must be a byte-for-byte copy, while the older take below must really sound
  // different.
  EXPECT_EQ(read_back::text(folder / "Vocals/Lead Vox.wav"),
            read_back::text(folder / "Vocals/Lead Vox (1).wav"));
  EXPECT_NE(read_back::text(folder / "Vocals/Lead Vox.wav"),
            read_back::text(folder / "Vocals/Lead Vox old.wav"));
  struct stat lead {
  }, old{};
  ASSERT_EQ(::stat((folder / "Vocals/Lead Vox.wav").c_str(), &lead), 0);
  ASSERT_EQ(::stat((folder / "Vocals/Lead Vox old.wav").c_str(), &old), 0);
  // Three days are 3 × 86400 = 259200 seconds. The old take is dated from the clock a little after
  // the lead was written, so the gap comes out slightly short; a minute allows for a slow machine.
  EXPECT_NEAR(static_cast<double>(lead.st_mtime - old.st_mtime), 259'200.0, 60.0);
  // Nothing of the staging is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);

  // Reads the headers back with a separate program, so the files aren't judged by the code that
  // wrote them. Without soxi this part is passed over and the rest of the test still runs.
  if (tools::have("soxi")) {
    // Kept as text because soxi prints each value as a line of text, compared here with its
    // newline.
    struct Layout {
      const char* path;
      const char* rate;
      const char* channels;
      const char* bits;
      const char* frames;
    };
    // Frames are counted per channel, so stereo files at 48 kHz show 312000 like the mono ones.
    // The pad stands out on purpose, with 44100 Hz, 16 bits and 286650 frames.
    for (const Layout& l :
         std::vector<Layout>{{"Drums/Kick In.wav", "48000", "1", "24", "312000"},
                             {"Drums/Snare Top.wav", "48000", "1", "24", "312000"},
                             {"Drums/Hats 92bpm.wav", "48000", "1", "24", "312000"},
                             {"Bass DI.wav", "48000", "1", "24", "312000"},
                             {"Keys Am 92bpm.wav", "48000", "2", "24", "312000"},
                             {"Pad Wide.wav", "44100", "2", "16", "286650"},
                             {"Vocals/Lead Vox.wav", "48000", "1", "24", "312000"},
                             {"Vocals/Lead Vox old.wav", "48000", "1", "24", "312000"},
                             {"Midnight Drive rough mix.wav", "48000", "2", "16", "312000"}}) {
      const std::string file = (folder / l.path).native();
      EXPECT_EQ(tools::run("soxi", {"-r", file}).out, std::string(l.rate) + "\n") << l.path;
      EXPECT_EQ(tools::run("soxi", {"-c", file}).out, std::string(l.channels) + "\n") << l.path;
      EXPECT_EQ(tools::run("soxi", {"-b", file}).out, std::string(l.bits) + "\n") << l.path;
      EXPECT_EQ(tools::run("soxi", {"-s", file}).out, std::string(l.frames) + "\n") << l.path;
    }
  }

  // A later call finds it by its marker and writes nothing.
  struct stat before {};
  ASSERT_EQ(::stat((folder / "Bass DI.wav").c_str(), &before), 0);
  // Taking a stem away makes a rebuild visible: had ensure built the folder again, the file would
  // be back.
  fs::remove(folder / "Drums/Kick In.wav");
  EXPECT_EQ(ensure(dir.path()), folder);
  EXPECT_FALSE(fs::exists(folder / "Drums/Kick In.wav"));
}

TEST(DemoProject, NeverTakesOverAFolderItDidntMake) {
  const temp_dir::TempDir dir("demo-taken");
  const fs::path folder = dir / std::string(kFolderName);
  const std::string refusal =
      "There's already a folder called “Midnight Drive (sample project)” that Zelv didn't make.";
  fs::create_directories(folder);
  std::ofstream(folder / "mine.txt") << "keep";
  ASSERT_FALSE(ensure(dir.path()));
  // Asked a second time, the answer is the same, so the first refusal left nothing behind that
  // could pass for a marker.
  EXPECT_EQ(ensure(dir.path()).error().display(), refusal);
  fs::create_directories(folder / ".zelv-sample-project");  // a marker that is a folder is no marker
  EXPECT_EQ(ensure(dir.path()).error().display(), refusal);
  EXPECT_EQ(read_back::text(folder / "mine.txt"), "keep");
  // Just mine.txt and the marker-named folder: the refusals neither added nor removed anything.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 2);
}

TEST(DemoProject, LeftoverStagingIsReplacedAndOverlappingCallsTakeTurns) {
  const temp_dir::TempDir dir("demo-turns");
  // Left by an earlier process that had this process's id.
  const fs::path staging = dir / publish::staging_name(kFolderName);
  fs::create_directories(staging / "Drums");
  // The build writes no file of this name, so finding it in the finished folder would mean that
  // the old staging had been filled up instead of cleared.
  std::ofstream(staging / "Drums/stale.wav") << "stale";

  // Overlapping calls in one process used to share one staging folder, deleting each other's files.
  std::vector<std::future<Result<fs::path>>> calls;
  // The async policy forces real threads; the default one may put a call off until get(), and then
  // nothing would overlap. The lambda borrows dir, which is declared before the futures and so
  // outlives them: their destructors wait for the calls even when an assertion leaves the test
  // early.
  for (int k = 0; k < 4; ++k)
    calls.push_back(std::async(std::launch::async, [&] { return ensure(dir.path()); }));
  const fs::path folder = dir / std::string(kFolderName);
  // Every call must succeed with the same path. Whichever takes the lock first builds the folder,
  // and the others find its marker when their turn comes.
  for (auto& c : calls) {
    const auto got = c.get();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, folder);
  }
  // Publishing renames the staging folder, so its old name must be free afterwards.
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(folder / "Drums/stale.wav"));
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder));
  // Directory iteration has no set order, so the names are sorted by byte value. That puts the dot
  // of the marker first, and "Lead Vox (1).wav" before "Lead Vox.wav", since a space sorts before
  // a dot.
  std::ranges::sort(names);
  // The full list, folders included, so that a stray extra file fails the test just as a missing
  // one does.
  EXPECT_EQ(names, (std::vector<std::string>{
                       ".zelv-sample-project", "Bass DI.wav", "Drums", "Drums/Hats 92bpm.wav",
                       "Drums/Kick In.wav", "Drums/Snare Top.wav", "Keys Am 92bpm.wav",
                       "Midnight Drive rough mix.wav", "Notes from Edo.txt", "Pad Wide.wav", "Vocals",
                       "Vocals/Lead Vox (1).wav", "Vocals/Lead Vox old.wav", "Vocals/Lead Vox.wav"}));
}

}  // namespace
}  // namespace quor_core::sample_project

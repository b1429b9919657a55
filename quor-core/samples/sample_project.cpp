/*
 * Synthesises a few seconds of music stem by stem and publishes it as a folder of WAV and text
 * files. The public entry is ensure: under a process-wide lock it looks for the marker, and if
 * there is none it has build_into fill a staging folder, which is then renamed into place. The
 * generators keep their state in locals, so equal arguments give equal samples whatever the order
 * of calls. Positions in beats and bars come from integer frame counts; only the offset inside a
 * beat or bar is turned into float seconds.
 */
#include "quor-core/samples/sample_project.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/publish.hpp"

namespace quor_core::sample_project {
namespace fs = std::filesystem;

namespace {

// Arithmetic stays in 32-bit floats, one operation at a time in the written order; the
// elementary functions are rounded once to 32 bits from double precision, so that any careful
// reimplementation gets the same samples.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kRate = 48000.0f;
// One beat at 92 BPM and 48 kHz: 48000 × 60 / 92 = 31304.3, cut to whole frames. The other lengths
// are exact multiples of it, so beats and bars stay aligned. Another rate needs its own, as keys
// works out.
constexpr std::size_t kBeat = 31'304;
constexpr std::size_t kHalfBeat = 15'652;
constexpr std::size_t kTwoBeats = 62'608;
constexpr std::size_t kBar = 125'216;
constexpr std::int64_t kThreeDays = 259'200;

// One chord a bar, lowest note first; keys leans the first note left and the last one right. Each
// bass root lies 24 semitones under its chord's first note (57 and 33), so change the two tables
// together.
constexpr std::array<std::array<int, 3>, 4> kChords = {
    {{57, 60, 64}, {53, 57, 60}, {52, 55, 60}, {55, 59, 62}}};
constexpr std::array<int, 4> kBassRoots = {33, 29, 28, 31};

float exp32(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
float sin32(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }

// Twelve steps double the frequency: note 69 gives 440 Hz, 57 gives 220 and 33 gives 55.
float note_hz(int note) {
  const float octaves = static_cast<float>(note - 69) / 12.0f;
  return 440.0f * static_cast<float>(std::exp2(static_cast<double>(octaves)));
}

float index_f(std::size_t i) { return static_cast<float>(i); }

// The seeded noise: x ← x × 1664525 + 1013904223, taken as (x >> 8) × 2^−23 − 1.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : x_(seed) {}
  float next() {
    // Relies on unsigned 32-bit wrap-around. The top 24 bits fit a float exactly, so values run
    // from −1 to just under 1. Seed 7 steps to 1025555898, shifts to 4006077 and yields about
    // −0.5224.
    x_ = x_ * 1664525u + 1013904223u;
    return static_cast<float>(x_ >> 8) * 0x1p-23f - 1.0f;
  }

 private:
  std::uint32_t x_;
};

Result<void> write_text(const fs::path& path, std::string_view text) {
  return files::write_new(path, std::as_bytes(std::span(text.data(), text.size())));
}

// Failures on either side, opening the source included, are reported at the destination path.
Result<void> copy_take(const fs::path& from, const fs::path& to) {
  const files::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return std::unexpected(error::io_error_at_errno(to));
  auto copied = files::copy_to_new(in, from, to, true);
  if (!copied) return std::unexpected(error::io_error_at(to, copied.error().io_source()));
  return {};
}

// A symbolic link or a folder with the marker's name doesn't count, only a regular file.
bool is_marker(const fs::path& folder) {
  struct stat st {};
  return ::lstat((folder / kMarkerName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A dangling link counts as present, since the name is taken all the same.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The order matters: the lead take must exist before it is copied, the old take is backdated after
// its last write, which would otherwise renew its date, and the marker comes last so that it
// vouches for a finished folder.
Result<void> build_into(const fs::path& staging) {
  QUOR_TRY_VOID(write_wav(staging / "Drums" / "Kick In.wav", 48000, 1, 24, kick()));
  QUOR_TRY_VOID(write_wav(staging / "Drums" / "Snare Top.wav", 48000, 1, 24, snare()));
  QUOR_TRY_VOID(write_wav(staging / "Drums" / "Hats 92bpm.wav", 48000, 1, 24, hats()));
  QUOR_TRY_VOID(write_wav(staging / "Bass DI.wav", 48000, 1, 24, bass()));
  QUOR_TRY_VOID(write_wav(staging / "Keys Am 92bpm.wav", 48000, 2, 24, keys(48000, 0.0f)));
  QUOR_TRY_VOID(write_wav(staging / "Pad Wide.wav", 44100, 2, 16, keys(44100, 0.004f)));
  const fs::path lead = staging / "Vocals" / "Lead Vox.wav";
  QUOR_TRY_VOID(write_wav(lead, 48000, 1, 24, vocal(kMelodyA)));
  QUOR_TRY_VOID(copy_take(lead, staging / "Vocals" / "Lead Vox (1).wav"));
  const fs::path old = staging / "Vocals" / "Lead Vox old.wav";
  QUOR_TRY_VOID(write_wav(old, 48000, 1, 24, vocal(kMelodyB)));
  backdate(old);
  const std::array<std::vector<float>, 6> parts = {to_stereo(kick()),          to_stereo(snare()),
                                                   to_stereo(hats()),          to_stereo(bass()),
                                                   to_stereo(vocal(kMelodyA)), keys(48000, 0.0f)};
  QUOR_TRY_VOID(write_wav(staging / "Midnight Drive rough mix.wav", 48000, 2, 16, mix(parts)));
  QUOR_TRY_VOID(write_text(staging / "Notes from Edo.txt", kNotesText));
  QUOR_TRY_VOID(write_text(staging / kMarkerName, kMarkerText));
  return {};
}

// Calls of one process build in one staging folder, so they take turns.
std::mutex& ensure_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::vector<float> kick() {
  std::vector<float> out(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const float t = index_f(i % kBeat) / kRate;
    // The pitch falls from 170 Hz at the hit towards 50; after 0.1 s it is about 56.
    const float sweep = 120.0f * exp32(-30.0f * t) + 50.0f;
    out[i] = exp32(-7.0f * t) * 0.9f * sin32(kTwoPi * sweep * t);
  }
  return out;
}

std::vector<float> snare() {
  std::vector<float> out(kFrames);
  Noise noise(7);
  for (std::size_t i = 0; i < kFrames; ++i) {
    // The shift by one beat puts the hits on the second beat of each pair: t is 0 at frame 31304,
    // then at 93912. Noise is still drawn on every frame, so the sequence doesn't depend on the
    // hits.
    const float t = index_f((i + kBeat) % kTwoBeats) / kRate;
    const float n = noise.next();
    const float rattle = 0.6f * exp32(-18.0f * t) * n;
    const float body = 0.5f * exp32(-25.0f * t) * sin32(kTwoPi * 190.0f * t);
    out[i] = 0.6f * (rattle + body);
  }
  return out;
}

std::vector<float> hats() {
  std::vector<float> out(kFrames);
  Noise noise(11);
  float previous = 0.0f;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const float n = noise.next();
    // Subtracting the previous noise value takes out the low end and leaves a bright hiss. The
    // envelope restarts every half beat.
    out[i] = exp32(-60.0f * index_f(i % kHalfBeat) / kRate) * 0.35f * (n - previous);
    previous = n;
  }
  return out;
}

std::vector<float> bass() {
  std::vector<float> out(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    const float f = note_hz(kBassRoots[(i / kBar) % 4]);
    const float phi = kTwoPi * f * index_f(i) / kRate;
    const float t = index_f(i % kHalfBeat) / kRate;
    // The level restarts at full every half beat and sinks towards 0.4 of it, never to silence, so
    // the notes join up.
    out[i] = (0.6f * exp32(-6.0f * t) + 0.4f) * 0.6f * (sin32(phi) + 0.3f * sin32(2.0f * phi));
  }
  return out;
}

std::vector<float> keys(std::uint32_t rate, float detune) {
  const auto frames = static_cast<std::size_t>(std::floor(6.5 * rate));
  const std::size_t beat = static_cast<std::size_t>(rate) * 60 / 92;
  const std::size_t bar = 4 * beat;
  const float r = static_cast<float>(rate);
  std::vector<float> out(2 * frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const float h = index_f(j % bar) / r;
    const auto& chord = kChords[(j / bar) % 4];
    // A 25 ms fade-in (40 × 0.025 = 1) softens each chord's start; the level then sinks towards
    // 0.55.
    const float a = (0.45f * exp32(-1.5f * h) + 0.55f) * std::min(40.0f * h, 1.0f);
    const float jf = index_f(j);
    const float low = 0.22f * a * sin32(kTwoPi * note_hz(chord[0]) * (1.0f - detune) * jf / r);
    const float mid = 0.22f * a * sin32(kTwoPi * note_hz(chord[1]) * jf / r);
    const float high = 0.22f * a * sin32(kTwoPi * note_hz(chord[2]) * (1.0f + detune) * jf / r);
    out[2 * j] = low + 0.7f * mid + 0.4f * high;
    out[2 * j + 1] = 0.4f * low + 0.7f * mid + high;
  }
  return out;
}

std::vector<float> vocal(const Melody& melody) {
  std::vector<float> out(kFrames);
  float p = 0.0f;
  for (std::size_t i = 0; i < kFrames; ++i) {
    const int note = melody[(i / kBeat) % 8];
    // Besides the written rests, the second half of every odd bar is silent: beats 6 and 7 of the
    // eight, counted from 0.
    const bool resting = note == 0 || ((i / kTwoBeats) % 2 == 1 && (i / kBar) % 2 == 1);
    if (resting) continue;
    const float g = index_f(i % kBeat) / kRate;
    const float shape = 0.5f * std::min(20.0f * g, 1.0f) * (1.0f - std::min(1.2f * g, 0.6f));
    out[i] = shape * (sin32(p) + 0.35f * sin32(2.0f * p) + 0.15f * sin32(3.0f * p));
    const float vibrato = 1.0f + 0.006f * sin32(kTwoPi * 5.5f * index_f(i) / kRate);
    // The phase is summed step by step, so a change of note or the vibrato bends the wave without
    // a jump. It stands still during rests.
    p += kTwoPi * note_hz(note) * vibrato / kRate;
  }
  return out;
}

std::vector<float> to_stereo(std::span<const float> mono) {
  std::vector<float> out;
  out.reserve(2 * mono.size());
  for (const float s : mono) {
    out.push_back(s);
    out.push_back(s);
  }
  return out;
}

std::vector<float> mix(std::span<const std::vector<float>, 6> parts) {
  std::size_t length = parts[0].size();
  for (const auto& p : parts) length = std::min(length, p.size());
  std::vector<float> out(length);
  for (std::size_t i = 0; i < length; ++i) {
    float sum = 0.0f;
    for (const auto& p : parts) sum += p[i];
    out[i] = std::clamp(0.4f * sum, -1.0f, 1.0f);
  }
  return out;
}

Result<void> write_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, int bits,
                       std::span<const float> samples) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(error::io_error_at(path.parent_path(), ec));
  wavout::WavSpec spec;
  spec.description = std::string(kDescription);
  spec.sample_rate = rate;
  spec.channels = channels;
  // Any depth other than 16 is written as 24-bit.
  spec.format = bits == 16 ? wavout::PcmFormat::i16 : wavout::PcmFormat::i24;
  QUOR_TRY(auto writer, wavout::WavWriter::create(path, spec));
  QUOR_TRY_VOID(writer.write(samples));
  QUOR_TRY(const auto frames, std::move(writer).finish());
  (void)frames;
  return {};
}

void backdate(const fs::path& path) {
  const files::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return;
  struct timespec now {};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  // The access time is left alone and only the modification time moves.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - kThreeDays, now.tv_nsec}};
  (void)::futimens(fd.get(), times);
}

Result<fs::path> ensure(const fs::path& parent) {
  const std::lock_guard turn(ensure_mutex());
  const fs::path folder = parent / kFolderName;
  // The marker alone decides: the other files aren't checked, so a stem the user deleted stays
  // deleted.
  if (is_marker(folder)) return folder;
  if (exists_no_follow(folder))
    return std::unexpected(QuorError::message(
        fmt::format("There's already a folder called “{}” that Zelv didn't make.", kFolderName)));

  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(error::io_error_at(parent, ec));
  // Staged beside it under the name the leftover sweep knows; dropped unkept on any failure.
  QUOR_TRY(auto staged, publish::Staged::folder(parent, kFolderName));
  QUOR_TRY_VOID(build_into(staged.path()));
  if (auto kept = staged.keep(folder); !kept) {
    // Another program made it meanwhile: theirs stands and ours goes.
    if (is_marker(folder)) return folder;
    return std::unexpected(error::io_error_at(folder, kept.error().io_source()));
  }
  return folder;
}

}  // namespace quor_core::sample_project

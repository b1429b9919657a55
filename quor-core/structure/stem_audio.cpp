/*
 * Decodes a song's stems into stereo float frames, brings them to one rate and one length, and
 * makes low-rate mono copies for analysis. group_stems sets aside the skip group, reads the rest
 * in parallel batches through read_stereo, and either keeps the stems single or adds them up per
 * part group. For single stems, a keep list or mix_copies then decides what moves to dropped.
 * Padding and the final mono copies come last because they depend on which stems remain. After the
 * analysis, drop_analysis_copies releases the mono data and leaves the stereo in place.
 */
#include "quor-core/structure/stem_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/structure/dsp.hpp"

namespace quor_core::arrange {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1024ULL * 1024 * 1024;
// Counted in frames of 8 bytes, so the first reservation takes at most 2 GiB.
constexpr std::uint64_t kFirstReservationCap = 268'435'456;
constexpr std::uint32_t kAnalysisRate = 22050;
// Compared with the count after the skip group is gone: 13 files of which one is a click track
// still stay single.
constexpr std::size_t kMaxSingleStems = 12;

// Part groups in the order summed groups are listed.
constexpr std::array<std::string_view, 9> kGroupOrder = {"drums", "bass",  "keys", "guitar", "pads",
                                                         "lead",  "vocal", "fx",   "other"};

// Only helps to size the first reservation in read_stereo_within. Which reader opens the file is
// settled by sniff_path, so a misleading extension costs memory planning, not correctness.
bool is_compressed_name(const fs::path& path) {
  std::string ext = text::to_lower(path.extension().native());
  return ext == ".mp3" || ext == ".m4a" || ext == ".aac" || ext == ".ogg" || ext == ".flac";
}

// hardware_concurrency may return 0 when the count is unknown. At least 1 is needed: group_stems
// uses this as its batch size, and a step of 0 would never end its loop.
std::size_t pool_width() { return std::max<std::size_t>(std::thread::hardware_concurrency(), 1); }

std::vector<float> mono_of(const StereoFrames& frames) {
  std::vector<float> out(frames.size());
  // The average, not the sum, so a sound that is equal on both sides keeps its level; one that is
  // opposite on the two sides cancels out.
  for (std::size_t i = 0; i < frames.size(); ++i) out[i] = (frames[i][0] + frames[i][1]) * 0.5F;
  return out;
}

// Takes the signal by value so that equal rates hand the same buffer back without another copy.
// resample_poly wants the target rate before the source rate.
std::vector<float> resampled(std::vector<float> signal, std::uint32_t from, std::uint32_t to) {
  if (from == to) return signal;
  return dsp::resample_poly(signal, to, from);
}

std::vector<float> analysis_copy(const StereoFrames& frames, std::uint32_t rate) {
  return resampled(mono_of(frames), rate, kAnalysisRate);
}

StereoFrames convert_rate(const StereoFrames& frames, std::uint32_t from, std::uint32_t to) {
  std::vector<float> left(frames.size());
  std::vector<float> right(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    left[i] = frames[i][0];
    right[i] = frames[i][1];
  }
  left = dsp::resample_poly(left, to, from);
  right = dsp::resample_poly(right, to, from);
  // The shorter length bounds the loop below, so neither channel is read past its end.
  StereoFrames out(std::min(left.size(), right.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {left[i], right[i]};
  return out;
}

// A stem waiting to be read. The group view is carried on into the returned TrackAudio, which
// outlives the local name list, so it must point at text that lasts.
struct Pending {
  fs::path path;
  std::string name;
  std::string_view group;
};

// The running sum of one part group. first_path supplies the folder for the group's label, and
// members stays empty unless lead or vocal copies are made.
struct Accumulator {
  std::string_view group;
  StereoFrames sum;
  fs::path first_path;
  std::size_t count = 0;
  std::vector<std::pair<std::string, std::vector<float>>> members;
};

// Whether each stem sounds like the sum of all the others: a bounce of the mix among the stems.
std::vector<bool> mix_copies(const std::vector<StemAudio>& stems, std::uint32_t rate) {
  // At 4,000 Hz only sound below 2 kHz is compared, with about an eleventh of the samples of a
  // 44,100 Hz stem.
  auto lows = parallel::map_index(stems.size(), {.width = pool_width()}, [&](std::size_t i) {
    return resampled(mono_of(stems[i].stereo), rate, 4000);
  });
  std::vector<bool> copy(stems.size(), false);
  // If the low-rate copies can't be made, no stem is marked, so none is removed on a guess.
  if (!lows) return copy;
  std::size_t n = 0;
  for (const auto& x : *lows) n = std::max(n, x.size());
  if (n == 0) return copy;
  // All stems are added once, and each stem's "others" is then the total minus itself, which saves
  // a fresh sum per stem. Shorter stems are padded with silence first so that every index up to n
  // exists.
  std::vector<double> total(n, 0.0);
  for (auto& x : *lows) {
    x.resize(n, 0.0F);
    for (std::size_t i = 0; i < n; ++i) total[i] += x[i];
  }
  const auto dn = static_cast<double>(n);
  for (std::size_t k = 0; k < stems.size(); ++k) {
    const auto& x = (*lows)[k];
    double ex = 0, ey = 0, sx = 0, sy = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double xv = x[i];
      const double yv = total[i] - xv;
      ex += xv * xv;
      ey += yv * yv;
      sx += xv;
      sy += yv;
      sxy += xv * yv;
    }
    // A silent stem, or silence in all the others, has no level to compare and would put a zero
    // into the divisions below. Written as a negation so that NaN is skipped too.
    if (!(ex / dn > 0) || !(ey / dn > 0)) continue;
    const double ratio = std::sqrt(ex / dn) / std::sqrt(ey / dn);
    // The two levels must lie within a factor of 2.5 of each other, either way. For three equal,
    // unrelated stems a, b, c and their bounce, the bounce against the rest is 1. Stem a against
    // the rest, a + 2b + 2c, is 1/3 and is passed over here.
    if (!(ratio > 0.4 && ratio < 2.5)) continue;
    // Pearson correlation from the running sums, with the means taken out so that a constant
    // offset doesn't count as likeness. The bounce in the example above reaches 1.
    const double cov = sxy - sx * sy / dn;
    const double vx = ex - sx * sx / dn;
    const double vy = ey - sy * sy / dn;
    const double r = cov / std::sqrt(vx * vy);
    copy[k] = r > 0.85;  // NaN is not greater
  }
  return copy;
}

}  // namespace

std::uint64_t memory_allowance(std::optional<std::uint64_t> physical) {
  if (!physical) return 6 * kGiB;
  // Dividing before multiplying keeps the product from overflowing, at the price of a few bytes.
  // 3,000,000,000 bytes give 1.8 billion, which the lower bound lifts to 2 GiB.
  return std::clamp(*physical / 5 * 3, 2 * kGiB, 6 * kGiB);
}

// Amounts are shown in units of a billion bytes, so an allowance of 6 GiB reads as 6.4 GB.
QuorError memory_error(std::uint64_t need, std::uint64_t allowance) {
  return QuorError::message(fmt::format(
      "This track would need about {:.1f} GB of memory for Cutdowns, more than the {:.1f} GB Zelv allows "
      "itself on "
      "this computer. Group the stems first (Send stems, grouped), then make cutdowns from those.",
      static_cast<double>(need) / 1e9, static_cast<double>(allowance) / 1e9));
}

bool is_lead_group(std::string_view group) { return group == "lead" || group == "vocal"; }

namespace internal {

Result<StereoFile> read_stereo_within(const fs::path& path, std::uint64_t allowance) {
  QUOR_TRY(const auto container, sniff::sniff_path(path));
  QUOR_TRY(auto opened, probe::open_source(path, container));
  if (!opened.info.sample_rate || *opened.info.sample_rate == 0)
    return std::unexpected(QuorError::invalid_audio("no sample rate"));
  const std::uint32_t rate = *opened.info.sample_rate;
  StereoFile out;
  out.rate = rate;

  std::uint64_t reserve = 0;
  // The duration comes from the file and may be absurd. The cap of 1e18 keeps the conversion to an
  // integer defined, and the 1 makes up for the fraction cut off.
  if (const auto secs = opened.info.duration_secs; secs && std::isfinite(*secs) && *secs > 0)
    reserve = static_cast<std::uint64_t>(std::min(*secs * rate, 1e18)) + 1;
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // An upper guess at the frames the file can hold: an uncompressed frame takes at least one byte,
  // and a compressed byte is counted as 32 frames. An unreadable size gives 0, so nothing is
  // reserved and the vector grows while reading.
  const std::uint64_t by_size =
      ec ? 0 : static_cast<std::uint64_t>(size) * (is_compressed_name(path) ? 32 : 1);
  // The smallest of the three wins, so a header claiming hours of sound in a 1,000-byte WAV file
  // reserves no more than 1,000 frames. This is only a starting size; the limit on reading is
  // max_frames.
  reserve = std::min({reserve, by_size, kFirstReservationCap});
  const std::uint64_t max_frames = allowance / sizeof(std::array<float, 2>);
  out.frames.reserve(static_cast<std::size_t>(std::min(reserve, max_frames)));
  // A stem is read once into memory nobody has touched yet: large pages make that a page fault per
  // two megabytes instead of per four kilobytes.
  platform::prefer_large_pages(out.frames.data(), out.frames.capacity() * sizeof(std::array<float, 2>));

  std::vector<float> block;
  while (true) {
    QUOR_TRY(const std::size_t frames, opened.source->next_block(block));
    if (frames == 0) break;
    // A channel count of 0 is treated as 1 to keep the division below defined.
    const std::size_t c = std::max<std::size_t>(opened.source->channels(), 1);
    const std::size_t whole = block.size() / c;  // a trailing partial frame is dropped
    // Checked before the vector grows, so a stream that is too long is stopped without first
    // taking the memory. Reaching the limit exactly is still allowed.
    if (out.frames.size() + whole > max_frames) {
      // The amount reported is what had been decoded up to the block that passed the limit, not
      // the size of the whole stream.
      return std::unexpected(
          memory_error((out.frames.size() + whole) * sizeof(std::array<float, 2>), allowance));
    }
    // Grown by the whole block and written in place: a frame-by-frame push keeps the copy from
    // running as one tight loop, and reading stems is a good part of making cutdowns.
    const auto finite = [](float v) { return std::isfinite(v) ? v : 0.0F; };
    const std::size_t at = out.frames.size();
    out.frames.resize(at + whole);
    // Taken after the resize, which may have moved the frames to a new buffer.
    std::array<float, 2>* to = out.frames.data() + at;
    const float* from = block.data();
    if (c == 2) {
      for (std::size_t f = 0; f < whole; ++f) to[f] = {finite(from[2 * f]), finite(from[2 * f + 1])};
    } else if (c == 1) {
      for (std::size_t f = 0; f < whole; ++f) to[f] = {finite(from[f]), finite(from[f])};
    } else {
      for (std::size_t f = 0; f < whole; ++f) to[f] = {finite(from[f * c]), finite(from[f * c + 1])};
    }
  }
  return out;
}

}  // namespace internal

Result<StereoFile> read_stereo(const fs::path& path) {
  // Worked out once, on the first call. Initialisation of a local static is thread-safe in C++,
  // which matters because group_stems calls this from several workers.
  static const std::uint64_t allowance = memory_allowance(platform::physical_memory());
  return internal::read_stereo_within(path, allowance);
}

Result<TrackAudio> group_stems(const SongFiles& files, const std::optional<std::vector<fs::path>>& keep) {
  std::vector<std::string> names;
  for (const auto& [path, name] : files.stems) names.push_back(name);
  // Needs all the names at once, since it removes the words they share. A part word in the song
  // title, repeated in every file name, then doesn't decide the group; the full name is still what
  // the stem is called.
  const std::vector<std::string> own = own_names(names);
  std::vector<Pending> stems;
  for (std::size_t i = 0; i < files.stems.size(); ++i) {
    const std::string_view g = group_of(own[i]);
    if (g != "skip") stems.push_back({files.stems[i].first, files.stems[i].second, g});
  }
  if (stems.empty()) return std::unexpected(QuorError::invalid_audio("no stems in this track"));

  TrackAudio track;
  track.song = files.song;
  track.grouped = stems.size() > kMaxSingleStems;
  const bool copies = !keep.has_value();
  // Summed stems can be released after each batch, so at most four decoded files wait beside the
  // sums. Single stems all stay in memory anyway, so they are read at full width.
  const std::size_t batch = track.grouped ? std::min<std::size_t>(pool_width(), 4) : pool_width();
  std::vector<Accumulator> sums;
  for (std::size_t b0 = 0; b0 < stems.size(); b0 += batch) {
    const std::size_t count = std::min(batch, stems.size() - b0);
    QUOR_TRY(auto read,
             parallel::map_index(count, {.width = count}, [&](std::size_t i) -> Result<StereoFile> {
               auto read = read_stereo(stems[b0 + i].path);
               if (!read) return std::unexpected(probe::naming_file(stems[b0 + i].path, read.error()));
               return read;
             }));
    for (auto& file : read) {
      // The first stem in the list sets the rate for the track. 0 can stand for "not set yet"
      // because read_stereo refuses a file with a rate of 0.
      if (track.rate == 0)
        track.rate = file.rate;
      else if (file.rate != track.rate)
        file.frames = convert_rate(file.frames, file.rate, track.rate);
    }
    // Sized to the batch even when no copies are made, because the loop below looks at every
    // index.
    std::vector<std::optional<std::vector<float>>> member_copies(count);
    if (track.grouped && copies) {
      // Has to run before the loop below, which moves the frames away or adds them into a sum.
      QUOR_TRY(member_copies, parallel::map_index(count, {.width = count},
                                                  [&](std::size_t i) -> std::optional<std::vector<float>> {
                                                    if (!is_lead_group(stems[b0 + i].group))
                                                      return std::nullopt;
                                                    return analysis_copy(read[i].frames, track.rate);
                                                  }));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Pending& stem = stems[b0 + i];
      if (!track.grouped) {
        track.stems.push_back(
            {stem.name, stem.path, std::move(read[i].frames), {}, std::nullopt, stem.group});
        continue;
      }
      auto acc = std::ranges::find(sums, stem.group, &Accumulator::group);
      if (acc == sums.end()) {
        // The first member's frames become the sum themselves, which saves a copy.
        sums.push_back({stem.group, std::move(read[i].frames), stem.path, 1, {}});
        // push_back may move the elements, so the iterator is taken anew before it is used below.
        acc = sums.end() - 1;
      } else {
        const StereoFrames& frames = read[i].frames;
        // A longer member extends the sum with silence instead of being cut off.
        if (frames.size() > acc->sum.size()) acc->sum.resize(frames.size(), {0.0F, 0.0F});
        for (std::size_t f = 0; f < frames.size(); ++f) {
          acc->sum[f][0] += frames[f][0];
          acc->sum[f][1] += frames[f][1];
        }
        ++acc->count;
      }
      if (member_copies[i]) acc->members.emplace_back(stem.name, std::move(*member_copies[i]));
    }
  }
  if (track.rate < 8000)
    return std::unexpected(QuorError::message(fmt::format(
        "These stems are at {} Hz, which is too low a sample rate for Cutdowns (8,000 Hz or more).",
        track.rate)));

  if (track.grouped) {
    // Only groups in kGroupOrder are carried over, so any group name that group_of can return,
    // apart from "skip", has to be in that list.
    for (std::string_view g : kGroupOrder) {
      auto acc = std::ranges::find(sums, g, &Accumulator::group);
      if (acc == sums.end()) continue;
      StemAudio s;
      s.name = fmt::format("{} ({} tracks)", g, acc->count);
      // A label that tells the groups apart; no file is written there.
      s.path = acc->first_path.parent_path() / fmt::format("__group_{}", g);
      s.stereo = std::move(acc->sum);
      if (!acc->members.empty()) s.members = std::move(acc->members);
      s.group = g;
      track.stems.push_back(std::move(s));
    }
  } else if (keep) {
    std::size_t listed = 0;
    for (const fs::path& k : *keep) {
      listed += std::ranges::any_of(track.stems, [&](const StemAudio& s) { return s.path == k; }) ? 1 : 0;
    }
    if (listed < track.stems.size()) {
      std::vector<StemAudio> kept;
      for (auto& s : track.stems) {
        if (std::ranges::find(*keep, s.path) != keep->end())
          kept.push_back(std::move(s));
        else
          track.dropped.push_back(s.path);
      }
      track.stems = std::move(kept);
    }
  } else if (track.stems.size() > 2) {
    const std::vector<bool> copy = mix_copies(track.stems, track.rate);
    const auto n_copies = static_cast<std::size_t>(std::ranges::count(copy, true));
    // Removal must leave at least two stems. With four stems and one copy, 1 < 3 and it goes; with
    // three stems and two copies, 2 < 2 fails and all stay, since stems that resemble each other
    // are then no sign of a bounce.
    if (n_copies >= 1 && n_copies < track.stems.size() - 1) {
      std::vector<StemAudio> kept;
      for (std::size_t i = 0; i < track.stems.size(); ++i) {
        if (copy[i])
          track.dropped.push_back(track.stems[i].path);
        else
          kept.push_back(std::move(track.stems[i]));
      }
      track.stems = std::move(kept);
    }
  }

  // Measured after stems were dropped, so a long bounce that was left out doesn't stretch the
  // rest.
  std::size_t longest = 0;
  for (const auto& s : track.stems) longest = std::max(longest, s.stereo.size());
  for (auto& s : track.stems) s.stereo.resize(longest, {0.0F, 0.0F});
  if (copies) {
    // Made from the padded stereo, so the mono copies all have the same length too.
    QUOR_TRY(auto monos, parallel::map_index(track.stems.size(), {.width = pool_width()}, [&](std::size_t i) {
               return analysis_copy(track.stems[i].stereo, track.rate);
             }));
    for (std::size_t i = 0; i < monos.size(); ++i) track.stems[i].mono = std::move(monos[i]);
  }
  return track;
}

void drop_analysis_copies(TrackAudio& track) {
  for (auto& s : track.stems) {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<float>().swap(s.mono);
    s.members.reset();
  }
}

}  // namespace quor_core::arrange

/*
 * Turns a fix plan into files on disk. write_copy splits the planned files into two batches, sums
 * and the rest, and sends each through write_file on several threads; the sums come second because
 * they read what the first batch wrote. write_file chooses between an exact copy, a conversion
 * with optional gain and a sum, and tags the result last. Passes that rewrite a finished file work
 * on a staged sibling that replaces it at the end. The threads share the cancel flag, a counter of
 * finished files and a lock around the progress callback.
 */
#include "quor-core/delivery/fix/write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include "fmt/format.h"
#include "quor-core/audio/build_items.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/parallel.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/fix/record.hpp"
#include "quor-core/metadata/apply.hpp"
#include "quor-core/metadata/formats/riff.hpp"
#include "quor-core/metadata/io.hpp"
#include "quor-core/model/build_plan.hpp"
#include "quor-core/stems/stem_mix.hpp"

namespace quor_core::delivery::fix {

namespace {

namespace fs = std::filesystem;
using build::PcmFormat;

// Rate of a sum whose plan names no conversion; its format is then 24-bit.
constexpr std::uint32_t kSumRate = 48000;

// Looks at the name itself, so a link answers false even when it leads to a plain file, and so
// does a missing path.
bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void> make_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  // The error_code form reports a failure instead of throwing, and a folder that already exists is
  // no failure.
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return std::unexpected(error::io_error_at(parent, ec));
  return {};
}

// Opens `src` for reading, never through a link at its name and never waiting on a pipe: only a
// plain file is read, so a pipe or device put under a checked file's name since the check can
// neither hold the copy up nor fill the drive. Errors: Io at `src`; Message naming `name`.
Result<files::Fd> open_plain(const fs::path& src, std::string_view name) {
  QUOR_TRY(auto in, files::open_no_follow(src));
  if (!in.plain)
    return std::unexpected(QuorError::message(
        fmt::format("{} isn't a plain file any more (a pipe, a device or a folder is there now): check the "
                    "delivery again.",
                    name)));
  return std::move(in.fd);
}

// A checked file whose name isn't UTF-8 is known to a plan only with its bad bytes replaced, so
// no file has that name: that is said, rather than that the file went away. Errors: Message.
Result<void> found_by_name(const fs::path& src, std::string_view rel) {
  constexpr std::string_view kReplaced = "\uFFFD";
  struct stat st {};
  // The sentence needs three things at once: the replacement character in the name, a failed
  // lstat, and ENOENT as its reason. A file whose real name holds U+FFFD is found by lstat and
  // passes. errno is read straight after the call that sets it.
  if (rel.find(kReplaced) == std::string_view::npos || ::lstat(src.c_str(), &st) == 0 || errno != ENOENT)
    return {};
  return std::unexpected(QuorError::message(
      fmt::format("{} has a name with bytes that aren't text, so Zelv can't open it by the name the check "
                  "gave: rename it, then check again.",
                  rel)));
}

// Copies `src` into the new file `target`, never reading through a link at the source's name.
Result<void> copy_new(const fs::path& src, std::string_view name, const fs::path& target) {
  QUOR_TRY(const auto in, open_plain(src, name));
  auto copied = files::copy_to_new(in, src, target, false);
  if (!copied) return std::unexpected(std::move(copied).error());
  return {};
}

// Made for the integer formats: anything but i16 answers 24, which is why width_of tests for f32
// before asking here.
std::uint16_t bits_of(PcmFormat format) { return format == PcmFormat::i16 ? 16 : 24; }
std::uint16_t width_of(PcmFormat format) { return format == PcmFormat::f32 ? 32 : bits_of(format); }

// A delivered file is named by its path inside the delivery, a rendered one by its file name
// alone, and a sum, which has no single source, by its output path.
std::string display_name(const PlannedFile& file) {
  if (const auto* f = std::get_if<FileSource>(&file.source)) return f->rel;
  if (const auto* r = std::get_if<RenderedSource>(&file.source))
    return text::lossy_utf8(r->path.filename().native());
  return file.out;
}

// Rewrites the target's chunks through a copy that `make` writes beside it from the target; the
// copy takes the target's place only when it holds the same stored audio.
Result<void> rewrite_chunks(const fs::path& target,
                            const std::function<Result<void>(const fs::path&)>& make) {
  QUOR_TRY(auto staged, publish::Staged::file(target.parent_path(), target.filename().native()));
  // `make` gets only the path and writes there itself, so the staged file's own handle is closed
  // first.
  QUOR_TRY_VOID(staged.close());
  QUOR_TRY_VOID(make(staged.path()));
  // The proof compares the staged copy with the target, so it has to run while the target still
  // holds the earlier version. If it fails, the function returns before the replacement.
  QUOR_TRY_VOID(
      staged.prove_audio(&metadata::stored_audio_hash, target, "the tagged copy's audio didn't match"));
  return staged.replace(target);
}

Result<void> write_tags(const PlannedFile& file, const fs::path& target) {
  return rewrite_chunks(target, [&](const fs::path& staged) -> Result<void> {
    QUOR_TRY_VOID(metadata::write(target, staged, file.tags));
    // When set, this hook runs between tagging and the audio proof, so a change it makes to the
    // staged audio is put to that proof.
    if (metadata::apply::internal::after_tagging) metadata::apply::internal::after_tagging(staged);
    return {};
  });
}

// A WAV converted for the copy is written anew, so what other writers put into the delivered file
// (copyright, production notes, markers, chunks Zelv doesn't know) is carried over from it.
Result<void> carry_chunks(const fs::path& src, model::Container container, const fs::path& target,
                          const metadata::riff::Conversion& how) {
  using model::Container;
  // The other containers count as success with nothing carried, because the chunks handled here
  // belong to the RIFF family.
  if (container != Container::Wav && container != Container::Rf64 && container != Container::Bw64) return {};
  QUOR_TRY(const bool carries, metadata::riff::carries_anything(src));
  // Saves a full rewrite of the target when the source has nothing to hand over.
  if (!carries) return {};
  return rewrite_chunks(
      target, [&](const fs::path& staged) { return metadata::riff::carry_wav(src, target, staged, how); });
}

// Samples of a float source that would pass full scale with the gain, counted as 32-bit floats.
Result<std::uint64_t> count_overs(probe::Opened& opened, float gain) {
  // Reads the source to its end, so the caller can't decode from `opened` afterwards. Exactly 1.0
  // or -1.0 is not an over, since the comparison is strict.
  std::uint64_t overs = 0;
  std::vector<float> block;
  while (true) {
    QUOR_TRY(const auto got, opened.source->next_block(block));
    if (got == 0 || block.empty()) break;
    for (const float x : block)
      if (std::fabs(x * gain) > 1.0f) ++overs;
  }
  return overs;
}

// Looks for clipping at three points: in a float source before anything is written, in the
// conversion itself, and in the gain pass. The last two remove the target, because by then it may
// exist.
Result<void> write_converted(const PlannedFile& file, const ConvertTarget& convert, const fs::path& src,
                             const fs::path& base, const fs::path& target, const std::atomic<bool>& cancel) {
  const auto [rate, format] = convert;
  // Comes before sniffing, so a pipe at the name ends in the plain-file sentence; the descriptor
  // isn't kept.
  QUOR_TRY_VOID(open_plain(src, display_name(file)));
  QUOR_TRY(const auto container, sniff::sniff_path(src));
  QUOR_TRY(auto opened, probe::open_source(src, container));
  const auto& info = opened.info;
  // Float samples can lie beyond full scale already in the source. Integer samples can't, so
  // theirs are left to the checks after conversion and gain.
  if (format != PcmFormat::f32 && info.sample_format == model::SampleFormat::Float) {
    // The planned gain counts here: at -3 dB the factor is about 0.708, so a peak of 1.2 becomes
    // 0.85 and passes.
    const float gain = file.gain_db ? static_cast<float>(std::pow(10.0, *file.gain_db / 20.0)) : 1.0f;
    QUOR_TRY(const auto overs, count_overs(opened, gain));
    if (overs > 0) return std::unexpected(QuorError::message(clipping_sentence(file.out, overs, format)));
  }
  // A source that reports no rate is taken to be at the target rate already, so its positions stay
  // as they are. The floor of 1 keeps a reported 0 out of the rescaling below.
  const std::uint32_t from = std::max<std::uint32_t>(info.sample_rate.value_or(rate), 1);
  build::PlanItem item;
  item.name = display_name(file);
  item.file = file.out;
  item.action = build::PlanConvert{};
  item.channels = info.channels.value_or(2);
  item.source_rate = from;
  item.frames = info.frames ? numbers::rescale(*info.frames, from, rate) : 0;
  item.source = src;
  item.container = container;
  // The time reference counts samples, so 441000 at 44100 Hz has to become 480000 at 48000 Hz to
  // stay at ten seconds.
  if (info.time_reference) item.time_reference = numbers::rescale(*info.time_reference, from, rate);
  // Lets go of the source before write_item takes it by path. `info` refers into `opened`, so
  // whatever is needed from it must be read above this line.
  opened = {};

  // With a gain still to come the conversion keeps full float precision and headroom; only the
  // gain pass quantises, once.
  const PcmFormat written = file.gain_db ? PcmFormat::f32 : format;
  QUOR_TRY(const auto made, build::write_item(item, base, rate, written, cancel));
  if (made.clipped > 0) {
    ::unlink(target.c_str());
    return std::unexpected(QuorError::message(clipping_sentence(file.out, made.clipped, written)));
  }
  // Checks the file in the format just written, which is float when a gain follows. It can't move
  // below the gain pass, which replaces the file with other samples in the final format.
  QUOR_TRY_VOID(build::verify(item, base, rate, written));
  // The bit width is that of the final format, not of the float file in between: 24, not 32, for a
  // 24-bit copy with gain.
  const metadata::riff::Conversion how{.from_rate = from, .to_rate = rate, .bits = width_of(format)};
  if (!file.gain_db) return carry_chunks(src, container, target, how);

  // The gained file is staged beside the converted one and takes its place only when whole.
  QUOR_TRY(const auto gained, apply_gain(target, target, format, *file.gain_db, cancel));
  // apply_gain left the float conversion in place when it refused, so that file has to be removed
  // here.
  if (gained > 0) {
    ::unlink(target.c_str());
    return std::unexpected(QuorError::message(clipping_sentence(file.out, gained, format)));
  }
  // Chunks are carried after the gain pass because that pass writes a new WAV, which would lose
  // anything carried earlier.
  return carry_chunks(src, container, target, how);
}

// Resolves the inputs, settles the length, then mixes straight into `target`. An input is looked
// for in the copy itself first and otherwise taken from the working folder, where files that
// aren't kept are written.
Result<void> write_sum(const SumSource& sum, const PlannedFile& file, const fs::path& dest,
                       const fs::path& target, const std::atomic<bool>& cancel) {
  const std::uint32_t rate = file.convert ? file.convert->first : kSumRate;
  const PcmFormat format = file.convert ? file.convert->second : PcmFormat::i24;
  std::vector<fs::path> inputs;
  for (const auto& p : sum.inputs) {
    QUOR_TRY(auto kept, files::contained_path(dest, p));
    if (is_regular(kept)) {
      inputs.push_back(std::move(kept));
      continue;
    }
    QUOR_TRY(auto work, files::contained_path(dest / kWorkFolder, p));
    inputs.push_back(std::move(work));
  }
  std::uint64_t frames = 0;
  std::optional<fs::path> measure;
  // The named file sets the length only when it is a plain file in the copy itself; otherwise the
  // longest input does. Inputs of 1000 and 1200 frames give 1200.
  if (sum.length_of) {
    auto path = files::contained_path(dest, *sum.length_of);
    if (path && is_regular(*path)) measure = *path;
  }
  if (measure) {
    QUOR_TRY(frames, frames_of(*measure));
  } else {
    for (const auto& input : inputs) {
      QUOR_TRY(const auto n, frames_of(input));
      frames = std::max(frames, n);
    }
  }
  const std::string name = text::lossy_utf8(fs::path(file.out).stem().native());
  QUOR_TRY(const auto check, stem_mix::sum(inputs, target, sum.channels, frames, rate, format, name, cancel));
  // A float sum keeps samples beyond full scale, so only integer formats are refused.
  if (format != PcmFormat::f32 && check.over_samples > 0) {
    ::unlink(target.c_str());
    return std::unexpected(
        QuorError::message(fmt::format("{}: {} Nothing was written.", file.out, check.said)));
  }
  return {};
}

}  // namespace

// Begins with the output path and a colon, which write_copy looks for so that it doesn't put the
// name in front twice.
std::string clipping_sentence(std::string_view out, std::uint64_t samples, PcmFormat format) {
  return fmt::format(
      "{}: {} would go over full scale as {}-bit, so it would be clipped. Nothing was written: lower its "
      "level "
      "first, or allow 32-bit float.",
      out, text::count(samples, "sample", "samples"), bits_of(format));
}

Result<std::uint64_t> frames_of(const fs::path& path) {
  QUOR_TRY(const auto container, sniff::sniff_path(path));
  QUOR_TRY(const auto opened, probe::open_source(path, container));
  return opened.info.frames.value_or(0);
}

Result<std::uint64_t> apply_gain(const fs::path& src, const fs::path& dst, PcmFormat format, double gain_db,
                                 const std::atomic<bool>& cancel) {
  QUOR_TRY(const auto container, sniff::sniff_path(src));
  QUOR_TRY(auto opened, probe::open_source(src, container));
  // A missing or zero channel count is taken as mono.
  const auto channels =
      static_cast<std::uint16_t>(std::max<std::uint16_t>(opened.info.channels.value_or(1), 1));
  wavout::WavSpec spec{.time_reference = opened.info.time_reference,
                       .description = {},
                       .sample_rate = opened.info.sample_rate.value_or(48000),
                       .channels = channels,
                       .dither = format != PcmFormat::f32,
                       .format = format,
                       .channel_mask = opened.layout ? opened.layout->channel_mask : 0};
  // Dropped unfinished on any failure, the writer removes its staging file and `dst` stays as it was.
  QUOR_TRY(auto writer, wavout::WavWriter::create(dst, spec));
  // At +6 dB the factor is about 1.995, so 0.9 becomes roughly 1.8 and is counted below, while 0.1
  // becomes 0.2 and isn't.
  const auto gain = static_cast<float>(std::pow(10.0, gain_db / 20.0));
  const bool counts = format != PcmFormat::f32;
  std::uint64_t clamped = 0;
  std::vector<float> block;
  while (true) {
    if (cancel.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
    QUOR_TRY(const auto got, opened.source->next_block(block));
    if (got == 0 || block.empty()) break;
    for (float& x : block) {
      x *= gain;
      if (counts && (x > 1.0f || x < -1.0f)) ++clamped;
    }
    // Blocks are still written after the first over, so the count returned covers the whole file.
    QUOR_TRY_VOID(writer.write(block));
  }
  // Returning before finish drops the writer with its staged file, which leaves `dst` untouched.
  if (clamped > 0) return clamped;
  QUOR_TRY_VOID(std::move(writer).finish());
  return clamped;
}

// `src` stays empty for a sum, and the steps after the three-way choice rely on that: an empty
// path means the target has been written already.
Result<void> write_file(const FixPlan& plan, const PlannedFile& file, const fs::path& dest,
                        const std::atomic<bool>& cancel) {
  const fs::path base = file.keep ? dest : dest / kWorkFolder;
  const fs::path target = base / file.out;
  QUOR_TRY_VOID(make_parent(target));
  fs::path src;
  if (const auto* f = std::get_if<FileSource>(&file.source)) {
    QUOR_TRY(src, files::contained_path(plan.root, f->rel));
    QUOR_TRY_VOID(found_by_name(src, f->rel));
  } else if (const auto* r = std::get_if<RenderedSource>(&file.source)) {
    src = r->path;
    // The hash is optional; a rendered file that comes without one is placed unchecked.
    if (r->hash) {
      QUOR_TRY(const auto now, build::file_hash(src));
      if (now != *r->hash)
        return std::unexpected(QuorError::message(
            fmt::format("{} changed after Zelv made it, so it wasn't placed.", display_name(file))));
    }
  } else {
    QUOR_TRY_VOID(write_sum(std::get<SumSource>(file.source), file, dest, target, cancel));
  }
  if (!src.empty() && !file.convert) {
    QUOR_TRY_VOID(copy_new(src, display_name(file), target));
    // Both files are read again after copying. This comes before tagging, which changes the bytes
    // of the file.
    QUOR_TRY(const auto copied, build::file_hash(target));
    QUOR_TRY(const auto original, build::file_hash(src));
    if (copied != original)
      return std::unexpected(QuorError::message(fmt::format("{} didn't copy exactly.", display_name(file))));
  } else if (!src.empty()) {
    QUOR_TRY_VOID(write_converted(file, *file.convert, src, base, target, cancel));
  }
  // Tags go in last, since a conversion or gain pass writes the file anew.
  if (!file.tags.empty()) QUOR_TRY_VOID(write_tags(file, target));
  return {};
}

Result<void> write_copy(const FixPlan& plan, const ProgressFn& progress, std::uint64_t total,
                        const fs::path& dest, const std::atomic<bool>& cancel, std::size_t width) {
  std::vector<const PlannedFile*> files;
  std::vector<const PlannedFile*> sums;
  // The pointers lead into plan.files, which is const here and outlives both batches.
  for (const auto& f : plan.files) (std::holds_alternative<SumSource>(f.source) ? sums : files).push_back(&f);

  std::mutex telling;
  std::atomic<std::uint64_t> done{0};
  auto write_all = [&](const std::vector<const PlannedFile*>& batch) -> Result<void> {
    const parallel::Options options{.width = width, .stop = &cancel};
    return parallel::for_each(batch.size(), options, [&](std::size_t i) -> Result<void> {
      const PlannedFile& f = *batch[i];
      if (progress) {
        // Reading the counter under the lock keeps the numbers in the messages from running
        // backwards.
        const std::lock_guard lock(telling);
        progress({FixProgress::Kind::File, done.load(), total, f.out});
      }
      auto written = write_file(plan, f, dest, cancel);
      if (!written) {
        // Passed on unwrapped, since a Message made from it would no longer answer is_cancelled.
        if (written.error().is_cancelled()) return std::unexpected(std::move(written).error());
        // The clipping sentences already begin with the file's name.
        const std::string said = written.error().display();
        if (said.starts_with(f.out + ": ")) return std::unexpected(QuorError::message(said));
        return std::unexpected(QuorError::message(fmt::format("{}: {}", f.out, said)));
      }
      // Counts planned files that succeeded. Extras are in the total but are neither counted nor
      // announced.
      ++done;
      return {};
    });
  };
  // Sums read the files written before them, so they wait for all of those.
  QUOR_TRY_VOID(write_all(files));
  QUOR_TRY_VOID(write_all(sums));
  for (const auto& extra : plan.extras) {
    QUOR_TRY(const auto src, files::contained_path(plan.root, extra));
    QUOR_TRY(const auto target, files::contained_path(dest, extra));
    QUOR_TRY_VOID(make_parent(target));
    QUOR_TRY_VOID(copy_new(src, extra, target));
  }
  (void)files::remove_no_follow(dest / kWorkFolder);
  // Written last, so a copy that failed on the way has no record.
  return write_record_file(dest, plan);
}

}  // namespace quor_core::delivery::fix

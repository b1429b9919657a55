/*
 * Carries out a stems plan: writes the planned tracks as files of one common length into a staging
 * folder, and gives that folder its place at the destination only once everything in it is
 * written. The work goes in stages that wait for one another: parts at the delivery's rate, the
 * common length measured from them, each part padded to it, then in grouped mode the sums, null
 * tests and kept references, and last the specification, info sheets and manifest. Within a stage,
 * tracks and sums run in parallel on a small pool, and their results are gathered in list order.
 * Jobs poll the stop flag, and errors travel back through Result.
 */
#include "quor-core/stems/run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <thread>

#include "fmt/format.h"
#include "quor-core/audio/build_items.hpp"
#include "quor-core/audio/convert.hpp"
#include "quor-core/audio/pcm.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/files.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/platform.hpp"
#include "quor-core/base/publish.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/base/workers.hpp"
#include "quor-core/delivery/null_test/null_run.hpp"
#include "quor-core/delivery/spec/spec_file.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/metadata/track.hpp"
#include "quor-core/model/branding.hpp"
#include "quor-core/model/build_records.hpp"
#include "quor-core/stems/sheet.hpp"

namespace quor_core::stems {

const json::Table& json_table(const StemsSent*) {
  // clang-format off
  static const json::Record<StemsSent> t = json::record<StemsSent>("StemsSent")
      .field<&StemsSent::out_dir>("outDir")
      .field<&StemsSent::files>("files")
      .field<&StemsSent::bytes>("bytes")
      .field<&StemsSent::sheet_path>("sheetPath")
      .field<&StemsSent::zip_path>("zipPath")
      .field<&StemsSent::sums>("sums")
      .field<&StemsSent::null_tests>("nullTests")
      .field<&StemsSent::spec_path>("specPath")
      .field<&StemsSent::notes>("notes");
  // clang-format on
  return t;
}

namespace {

namespace fs = std::filesystem;
using stem_mix::StemKind;
using Made = metadata::track::Made;
using error::ErrorKind;
using error::IoError;
using MadeVocals = metadata::track::MadeVocals;

// Counted in frames, not samples: the most that write_silence hands to the writer at once.
constexpr std::size_t kSilenceBlock = 8192;
// Applies when the plan has no specification, or one without a null test.
constexpr double kDefaultNullLimitDb = -50.0;
constexpr std::string_view kSheetText = "Info sheet.txt";
constexpr std::string_view kSheetPdf = "Info sheet.pdf";

// What write_part found out about one written part. The frames are those of the verified file, and
// the common length is computed from them. The format can differ from the plan's, see
// working_format.
struct PartLayout {
  std::uint64_t frames = 0;
  std::uint16_t channels = 0;
  std::uint64_t clipped = 0;  // samples past full scale that an integer format clamped
  // What the part and its working stem hold.
  build::PcmFormat format = build::PcmFormat::f32;
};

// Size and modification time down to the nanosecond. Taken before and after a read, two unequal
// stamps show that the source was changed meanwhile.
struct SourceStamp {
  std::uint64_t size = 0;
  std::int64_t secs = 0;
  std::int64_t nanos = 0;
  friend bool operator==(const SourceStamp&, const SourceStamp&) = default;
};

// Gives nothing when stat fails. write_part compares the optionals themselves, so a source that
// disappears midway counts as changed, while one that fails both times does not.
std::optional<SourceStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return SourceStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Puts the track or file in front of an error. A cancellation passes through untouched, because
// wrapping it in a plain message would lose its kind and a stop would read as a failure.
QuorError named(std::string_view what, const QuorError& error) {
  if (error.kind() == ErrorKind::Cancelled) return error;
  return QuorError::message(fmt::format("{}: {}", what, error.display()));
}

// Writes zeros in blocks of at most 8192 frames. Up to eight channels share one static buffer of
// 65,536 samples, which parallel jobs only read; wider files get a buffer of their own. For
// example, 20,000 stereo frames go out as 8192, 8192 and 3616 frames, the last block being 7232
// samples.
Result<void> write_silence(std::uint16_t channels, wavout::WavWriter& writer, std::uint64_t frames) {
  const std::size_t width = std::max<std::uint16_t>(channels, 1);
  static const std::vector<float> zeros(kSilenceBlock * 8, 0.0f);
  std::vector<float> wide;
  const std::vector<float>* block = &zeros;
  if (width > 8) {
    wide.assign(kSilenceBlock * width, 0.0f);
    block = &wide;
  }
  while (frames > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, kSilenceBlock));
    QUOR_TRY_VOID(writer.write(std::span<const float>(block->data(), n * width)));
    frames -= n;
  }
  return {};
}

// Whether the source no longer has the rate or length its scan found, which a part written from
// it can't then have either.
bool changed_since_scan(const build::PlanItem& item, std::uint32_t rate) {
  auto opened = probe::open_source(item.source, item.container);
  if (!opened) return true;
  const auto& info = opened->info;
  // A rate unknown on either side proves nothing, so the answer is no and the caller keeps its
  // original error.
  if (item.source_rate == 0 || !info.sample_rate) return false;
  if (*info.sample_rate != item.source_rate) return true;
  if (!info.frames) return false;
  // The planned length counts frames at the delivery's rate, so the source's length is converted
  // before comparing: 441,000 frames at 44,100 Hz become 480,000 at 48,000 Hz.
  const std::uint64_t frames = numbers::rescale(*info.frames, item.source_rate, rate);
  // The smaller is taken from the larger because the unsigned difference would wrap. One frame
  // either way is allowed, as the conversion can round.
  return (frames > item.frames ? frames - item.frames : item.frames - frames) > 1;
}

// A grouped delivery's track that goes out in no file (the mix or a bounce the made files are
// null-tested against, a reference left behind) keeps a float working copy: clamped to an integer
// format, a bounce with overs would leave a residual of the run's own making, the test would blame
// the stems for it, and the sheet would warn of clipping in a file nobody gets.
build::PcmFormat working_format(const StemsPlan& plan, std::size_t i) {
  // Outside grouped mode each track is itself a delivered stem, and a plain copy must stay byte
  // for byte like its source, so both take the plan's format.
  if (plan.mode != StemMode::Grouped ||
      std::holds_alternative<build::PlanCopy>(plan.session_build.items[i].action))
    return plan.format;
  const auto summed_in = [&](const std::vector<SumItem>& sums) {
    return std::any_of(sums.begin(), sums.end(), [&](const SumItem& sum) {
      return std::find(sum.members.begin(), sum.members.end(), i) != sum.members.end();
    });
  };
  const bool kept = std::any_of(plan.kept_references.begin(), plan.kept_references.end(),
                                [&](const auto& kept_one) { return kept_one.first == i; });
  // One use in a delivered file is enough for the plan's format; float is left for tracks that are
  // in no sum and are not kept as a reference.
  return summed_in(plan.grouped) || summed_in(plan.alternates) || kept ? plan.format : build::PcmFormat::f32;
}

// Writes one track into staging and checks it before anything is built on it. The source is
// stamped first and compared last, so a save in between shows up as a different stamp. The result
// carries the verified length and channels, together with the number of samples clipped while
// writing.
Result<PartLayout> write_part(const build::PlanItem& item, const StemsPlan& plan, build::PcmFormat format,
                              const fs::path& staging, const std::atomic<bool>& stop) {
  if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  const auto before = stamp_of(item.source);
  QUOR_TRY(const auto written, build::write_item(item, staging, plan.sample_rate, format, stop));
  auto facts = build::verify(item, staging, plan.sample_rate, format);
  // A failed check gets a more useful reason when the source no longer matches its scan. With a
  // planned length of 0 there is nothing to compare with, so the original error is passed on.
  if (!facts && item.frames != 0 && changed_since_scan(item, plan.sample_rate))
    return std::unexpected(QuorError::message(
        "the original changed since the folder was scanned. Scan it again, then send the stems"));
  if (!facts) return std::unexpected(std::move(facts).error());
  // Only a copy can be compared by hash; a converted part differs from its source in its bytes.
  if (std::holds_alternative<build::PlanCopy>(item.action)) {
    QUOR_TRY(const auto source_hash, build::file_hash(item.source));
    QUOR_TRY(const auto part_hash, build::file_hash(staging / item.file));
    if (source_hash != part_hash)
      return std::unexpected(QuorError::message("the copy doesn't match the original"));
  }
  // Stands after the hashes because hashing a copy reads the source once more.
  if (stamp_of(item.source) != before)
    return std::unexpected(QuorError::message(
        "the original changed while it was being read. Try again once it's finished saving"));
  return PartLayout{facts->frames, facts->channels, written.clipped, format};
}

// An entry in group_of wins over the kind worked out from the track's group and name. When neither
// gives a kind, stem_made labels the track as a reference and sum_made leaves it out of the kinds.
std::optional<StemKind> kind_of(const StemsPlan& plan, const build::PlanItem& item) {
  const auto chosen = plan.group_of.find(item.asset_id);
  if (chosen != plan.group_of.end()) return chosen->second;
  return stem_mix::automatic_kind(item.group, item.name);
}

Made reference_made() {
  return Made{.version = "Reference", .instruments = std::nullopt, .vocals_rule = MadeVocals::KeepSource};
}

Made stem_made(const StemsPlan& plan, const build::PlanItem& item) {
  const auto kind = kind_of(plan, item);
  if (!kind) return reference_made();
  return metadata::track::for_groups(fmt::format("Stem \u00b7 {}", text::trim_white_space(item.name)),
                                     {*kind}, true);
}

// Chooses the tag wording of a sum from the kinds of its members. A grouped stem is labelled like
// a single stem, while an alternate mix gets its own name and a vocal rule.
Made sum_made(const StemsPlan& plan, const SumItem& sum) {
  std::vector<StemKind> kinds;
  for (auto m : sum.members)
    if (auto k = kind_of(plan, plan.session_build.items[m])) kinds.push_back(*k);
  // Grouped stems and alternates both arrive as a SumItem, so the output file tells them apart.
  const bool is_stem = std::any_of(plan.grouped.begin(), plan.grouped.end(),
                                   [&](const SumItem& g) { return g.file == sum.file; });
  if (is_stem)
    return metadata::track::for_groups(fmt::format("Stem \u00b7 {}", text::trim_white_space(sum.name)), kinds,
                                       true);
  // Drums with vocals give HasVocals, drums with effects stay SetInstrumental, and effects alone
  // give DropVocals. If no member has a kind, all_of is true of the empty list, and that gives
  // DropVocals too.
  MadeVocals vocals = MadeVocals::SetInstrumental;
  if (std::find(kinds.begin(), kinds.end(), StemKind::Vocals) != kinds.end())
    vocals = MadeVocals::HasVocals;
  else if (std::all_of(kinds.begin(), kinds.end(),
                       [](StemKind k) { return k == StemKind::Fx || k == StemKind::Other; }))
    vocals = MadeVocals::DropVocals;
  return Made{.version = sum.name, .instruments = std::nullopt, .vocals_rule = vocals};
}

// Does nothing when the plan has no tags. It has to come before the file's manifest entry, because
// stamping can change the file, and the size and hash recorded must be those of the tagged one.
Result<void> tag_made(const StemsPlan& plan, const fs::path& path, const Made& made) {
  if (!plan.tags) return {};
  QUOR_TRY(const bool changed, metadata::track::stamp(path, metadata::track::for_made(*plan.tags, made)));
  (void)changed;
  return {};
}

// The path is recorded relative to staging, so it still holds after the folder has moved. Without
// hashing only the size is noted, as for the specification file.
Result<build::ManifestFile> manifest_entry(const fs::path& staging, const std::string& rel, bool hashed) {
  std::error_code ec;
  const auto size = fs::file_size(staging / rel, ec);
  if (ec) return std::unexpected(QuorError::io(staging / rel, IoError::from_error_code(ec)));
  build::ManifestFile entry{.path = rel, .bytes = size, .hash = std::nullopt};
  if (hashed) {
    QUOR_TRY(auto hash, build::file_hash(staging / rel));
    entry.hash = std::move(hash);
  }
  return entry;
}

// Every result in list order; the first failure, if any, after all have finished.
template <class T>
Result<std::vector<T>> gather(std::vector<std::future<Result<T>>>& futures) {
  // Each future is waited for before an error is returned, because the jobs refer to the caller's
  // local variables, which must not go away while a job is still running.
  std::vector<Result<T>> outcomes;
  outcomes.reserve(futures.size());
  for (auto& f : futures) outcomes.push_back(f.get());
  std::vector<T> out;
  for (auto& o : outcomes) {
    if (!o) return std::unexpected(o.error());
    out.push_back(std::move(*o));
  }
  return out;
}

// Leaves one hardware thread free and stops at eight: 4 give 3 workers, 16 give 8. The library may
// report 0 when it can't tell, and that gives 1.
std::size_t run_threads() {
  const auto n = std::thread::hardware_concurrency();
  return n <= 1 ? 1 : std::min<std::size_t>(n - 1, 8);
}

}  // namespace

// run creates these before a job starts. In grouped mode the working stems in .zelv/tracks are
// only a step on the way, and make_grouped takes them away again.
std::vector<std::string> staging_folders(StemMode mode) {
  if (mode == StemMode::Grouped) return {".zelv/parts", ".zelv/tracks", "Stems", "Reference"};
  return {".zelv/parts"};
}

// Writes the lead as silence, then the part's audio, then silence up to exactly the total. With a
// lead of 100 frames, a part of 500 and a total of 1000, that makes 100 + 500 + 400. The channel
// count must be the part's own, since its interleaved blocks are cut at that width. The part stays
// on disk for the caller to remove.
Result<void> pad(const fs::path& part, const fs::path& stem, std::uint16_t channels, std::uint64_t lead,
                 std::uint64_t total, std::uint32_t rate, build::PcmFormat format,
                 std::string_view description, const std::atomic<bool>& stop) {
  const std::uint16_t width = std::max<std::uint16_t>(channels, 1);
  // No time reference is written, because the offset is now in the audio itself as silence.
  // place_stem passes the part's own format, so there is no reduction in depth to dither.
  QUOR_TRY(auto writer,
           wavout::WavWriter::create(stem, wavout::WavSpec{.time_reference = std::nullopt,
                                                           .description = std::string(description),
                                                           .sample_rate = rate,
                                                           .channels = width,
                                                           .dither = false,
                                                           .format = format}));
  // A lead beyond the end is cut to the total, which keeps the unsigned subtractions below from
  // wrapping.
  lead = std::min(lead, total);
  QUOR_TRY_VOID(write_silence(width, writer, lead));
  QUOR_TRY(auto opened, probe::open_source(part, model::Container::Wav));
  if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  std::uint64_t written = lead;
  std::vector<float> block;
  while (true) {
    QUOR_TRY(const auto frames, opened.source->next_block(block));
    if (frames == 0) break;
    // Audio past the total is dropped: once the total is reached this is 0, and the remaining
    // blocks are read but not written.
    const auto fit = static_cast<std::size_t>(std::min<std::uint64_t>(frames, total - written));
    if (fit > 0) QUOR_TRY_VOID(writer.write(std::span<const float>(block.data(), fit * width)));
    written += fit;
    if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  }
  QUOR_TRY_VOID(write_silence(width, writer, total - written));
  QUOR_TRY(const auto finished, std::move(writer).finish());
  (void)finished;
  return {};
}

namespace {

// The common length, measured from what was written; a picture may lengthen it (a picture shorter
// than the audio is told in a note).
std::uint64_t common_length(const StemsPlan& plan, const std::vector<PartLayout>& parts, StemsSent& sent) {
  std::uint64_t total = 0;
  std::uint64_t longest_track = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Saturates where the sum would pass the 64-bit range, since a wrapped end would look short
    // and the total would come out too small.
    const auto end = parts[i].frames > UINT64_MAX - plan.lead_frames[i]
                         ? UINT64_MAX
                         : parts[i].frames + plan.lead_frames[i];
    total = std::max(total, end);
  }
  // Kept apart because the picture may raise the total below, while the note has to compare the
  // picture with the audio alone.
  longest_track = total;
  if (plan.picture && plan.picture->length_secs) {
    // Seconds to frames: 60 s at 48,000 Hz are 2,880,000. A length of zero or less becomes 0,
    // which neither changes the total nor makes a note. Audio of 2,928,000 frames against that
    // picture is reported as running 1.00 s past it.
    const double want = numbers::round_half_away(*plan.picture->length_secs * plan.sample_rate);
    const std::uint64_t picture = want > 0 ? static_cast<std::uint64_t>(want) : 0;
    total = std::max(total, picture);
    if (picture > 0 && picture < longest_track)
      sent.notes.push_back(
          fmt::format("The audio runs {:.2f} s past the picture: nothing was cut. Check the last cue ends "
                      "where it should.",
                      static_cast<double>(longest_track - picture) / plan.sample_rate));
  }
  return total;
}

// One stem: its part put in time from bar 1 and run to the common end `total`, checked as
// written, and tagged when stems go out one per track.
Result<void> place_stem(const StemsPlan& plan, const std::vector<PartLayout>& parts, std::size_t i,
                        std::uint64_t total, const fs::path& staging, const std::atomic<bool>& stop) {
  const auto& item = plan.session_build.items[i];
  const auto& stem = plan.stems[i];
  if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  const auto part = staging / item.file;
  const auto target = staging / plan.part_files[i];
  // A part that needs no lead and already has the full length is moved, which saves rewriting it.
  // A track marked as having had a time stamp is rewritten even so, because pad creates its file
  // without one.
  if (plan.lead_frames[i] == 0 && parts[i].frames == total && !plan.had_time_stamp[i]) {
    QUOR_TRY_VOID(files::rename_no_replace(part, target));
  } else {
    QUOR_TRY_VOID(pad(part, target, parts[i].channels, plan.lead_frames[i], total, plan.sample_rate,
                      parts[i].format, stem.name, stop));
    std::error_code ec;
    // The part has to go, as write_staged removes .zelv/parts only when it is empty. fs::remove
    // returns false without an error for a file that isn't there, so that case is given an error
    // code here.
    if (!fs::remove(part, ec) || ec)
      return std::unexpected(QuorError::io(
          part,
          IoError::from_error_code(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory))));
  }
  // The finished file is read back, and its length is worked out from its data bytes: 288,000
  // bytes of 24-bit stereo, at 6 bytes a frame, are 48,000 frames. This covers the moved files as
  // well as the padded ones.
  QUOR_TRY(const auto layout, pcm::read_layout(target, model::Container::Wav));
  const std::uint64_t frame_bytes = static_cast<std::uint64_t>(layout.bytes_per_sample) * layout.channels;
  const std::uint64_t frames = frame_bytes == 0 ? 0 : layout.data_len / frame_bytes;
  const std::uint16_t bits = parts[i].format == build::PcmFormat::i16   ? 16
                             : parts[i].format == build::PcmFormat::i24 ? 24
                                                                        : 32;
  if ((frame_bytes == 0 && total != 0) || frames != total || layout.sample_rate != plan.sample_rate ||
      layout.bits_per_sample != bits)
    return std::unexpected(QuorError::message(fmt::format("{} didn't come out as expected", stem.name)));
  // In grouped mode these are working files, and the sums and kept references made from them are
  // tagged later instead.
  if (plan.mode == StemMode::AllChannels) QUOR_TRY_VOID(tag_made(plan, target, stem_made(plan, item)));
  return {};
}

using SumMade = std::pair<stem_mix::SumCheck, build::ManifestFile>;

// A sum hears only what its tracks kept: one clamped on its way into an integer part leaves the
// sum's own peak at full scale and reading clean, so the sum's sentence says what was clipped.
void say_clipped_members(const StemsPlan& plan, const std::vector<PartLayout>& parts, const SumItem& item,
                         stem_mix::SumCheck& check) {
  std::vector<std::string> clipped;
  for (auto m : item.members) {
    if (parts[m].clipped == 0) continue;
    // Counted even when the sentence below is left as it was, so the number is there either way.
    check.clipped_before += parts[m].clipped;
    clipped.push_back(
        fmt::format("{} ({})", plan.stems[m].name, text::count(parts[m].clipped, "sample", "samples")));
  }
  // A sum that went over itself already says it is clipped in the file.
  if (clipped.empty() || check.over_samples > 0) return;
  // Replaces the sentence that came with the check from stem_mix::sum.
  check.said = fmt::format(
      "Clipped before the sum: {} went over full scale when written as {}. Turn those tracks down a "
      "little, or choose 32-bit float, and send again.",
      text::join(clipped, ", "), convert::depth_label(plan.format));
}

// One grouped stem or alternate mix: its members summed to the common end, tagged.
Result<stem_mix::SumCheck> make_sum(const StemsPlan& plan, const std::vector<PartLayout>& parts,
                                    const SumItem& item, std::uint64_t total, const fs::path& staging,
                                    const std::atomic<bool>& stop) {
  std::vector<fs::path> inputs;
  // The widest member decides, with 1 as the least: a mono and a stereo track make a stereo sum.
  std::uint16_t channels = 1;
  for (auto m : item.members) {
    // These are the stems placed by place_stem, not the raw parts, so the inputs all start at bar
    // 1 and have the same length.
    inputs.push_back(staging / plan.part_files[m]);
    channels = std::max(channels, parts[m].channels);
  }
  QUOR_TRY(auto check, stem_mix::sum(inputs, staging / item.file, channels, total, plan.sample_rate,
                                     plan.format, item.name, stop));
  say_clipped_members(plan, parts, item, check);
  QUOR_TRY_VOID(tag_made(plan, staging / item.file, sum_made(plan, item)));
  return check;
}

// The grouped stems null-tested against the mix, and each alternate against the track it is
// compared with.
Result<void> null_test_sums(const StemsPlan& plan, const fs::path& staging, const std::atomic<bool>& stop,
                            StemsSent& sent) {
  const auto& items = plan.session_build.items;
  const double limit =
      plan.spec && plan.spec->null_test ? plan.spec->null_test->max_residual_db : kDefaultNullLimitDb;
  const delivery::nulltest::NullOptions options{.max_residual_db = limit, .timeline_points = 600};
  // The grouped stems are tested together as one set against the mix, whereas each alternate below
  // is tested alone against its own track.
  if (!plan.grouped.empty() && plan.mix_track) {
    std::vector<fs::path> stems;
    for (const auto& g : plan.grouped) stems.push_back(staging / g.file);
    // A residual above the limit does not stop the run: the result is put into words for the
    // report. Only an error from the test itself is passed on.
    QUOR_TRY(const auto result,
             delivery::nulltest::null_test(staging / plan.part_files[*plan.mix_track], stems, options, stop));
    sent.null_tests.push_back(
        stem_mix::null_words(result, "The grouped stems", items[*plan.mix_track].name, false));
  }
  for (const auto& alt : plan.alternates) {
    if (!alt.compare_track) continue;
    QUOR_TRY(const auto result, delivery::nulltest::null_test(staging / plan.part_files[*alt.compare_track],
                                                              {staging / alt.file}, options, stop));
    sent.null_tests.push_back(stem_mix::null_words(result, fmt::format("Zelv's {}", alt.name),
                                                   items[*alt.compare_track].name, true));
  }
  return {};
}

// Grouped mode: the grouped stems and alternate mixes summed in parallel and null-tested, the kept
// references moved into place, and the per-track parts taken away. The files listed are these.
Result<std::vector<build::ManifestFile>> make_grouped(workers::Pool& pool, const StemsPlan& plan,
                                                      const std::vector<PartLayout>& parts,
                                                      std::uint64_t total, const fs::path& staging,
                                                      const StemsProgress& progress,
                                                      const std::atomic<bool>& stop, StemsSent& sent) {
  const std::uint64_t track_count = plan.session_build.items.size();
  std::vector<build::ManifestFile> listed;
  const auto sum_job = [&](const SumItem& item) -> Result<SumMade> {
    // The inner lambda gives QUOR_TRY a place to return to, so an error from any of these steps
    // gets the file's name added once, below.
    auto made = [&]() -> Result<SumMade> {
      QUOR_TRY(auto check, make_sum(plan, parts, item, total, staging, stop));
      // The tracks are all done by now, so the count stays at its end and only the name changes.
      if (progress.file) progress.file(track_count, track_count, item.name);
      QUOR_TRY(auto entry, manifest_entry(staging, item.file, true));
      return SumMade{std::move(check), std::move(entry)};
    }();
    if (!made) return std::unexpected(named(item.file, made.error()));
    return made;
  };
  // Two lists, so that grouped stems come before alternates in the report and the manifest,
  // whichever finish first.
  std::vector<std::future<Result<SumMade>>> grouped_jobs, alt_jobs;
  for (const auto& g : plan.grouped)
    grouped_jobs.push_back(pool.submit([&sum_job, &g] { return sum_job(g); }));
  for (const auto& a : plan.alternates)
    alt_jobs.push_back(pool.submit([&sum_job, &a] { return sum_job(a); }));
  // Both lists are waited for before either error is looked at: the jobs refer to sum_job on this
  // stack frame, and an early return would leave them running without it.
  auto grouped_done = gather(grouped_jobs);
  auto alt_done = gather(alt_jobs);
  if (!grouped_done) return std::unexpected(grouped_done.error());
  if (!alt_done) return std::unexpected(alt_done.error());
  for (auto* done : {&*grouped_done, &*alt_done})
    for (auto& [check, entry] : *done) {
      sent.sums.push_back(std::move(check));
      listed.push_back(std::move(entry));
    }
  // Must come before the kept references are moved and .zelv/tracks is removed, because it reads
  // the working stems under their part_files names.
  QUOR_TRY_VOID(null_test_sums(plan, staging, stop, sent));
  for (const auto& [index, path] : plan.kept_references) {
    QUOR_TRY_VOID(files::rename_no_replace(staging / plan.part_files[index], staging / path));
    QUOR_TRY_VOID(tag_made(plan, staging / path, reference_made()));
    QUOR_TRY(auto entry, manifest_entry(staging, path, true));
    listed.push_back(std::move(entry));
  }
  std::error_code ignored;
  stem_mix::remove_dir(staging / ".zelv/tracks");
  // fs::remove takes away a folder only when it is empty; otherwise it fails and the error is
  // ignored, so a folder that holds files stays.
  if (plan.grouped.empty() || plan.alternates.empty()) fs::remove(staging / "Stems", ignored);
  fs::remove(staging / "Reference", ignored);
  return listed;
}

}  // namespace

namespace {

// Writes the whole delivery into `staging`: parts, stems, the sheet and the build record.
Result<StemsSent> write_staged(const StemsPlan& plan, const fs::path& root, const std::atomic<bool>& stop,
                               const StemsProgress& progress, const fs::path& staging,
                               std::string_view web_address) {
  const auto& items = plan.session_build.items;
  const std::uint64_t track_count = items.size();
  if (progress.started) progress.started(track_count);
  auto pool_made = workers::Pool::start(run_threads());
  if (!pool_made) return std::unexpected(QuorError::internal(pool_made.error().display()));
  auto pool = std::move(*pool_made);
  // Shuts the pool down on each way out, early error returns included. Declared after the pool, it
  // is destroyed first, while there is still a pool to call.
  struct PoolDown {
    workers::Pool& pool;
    ~PoolDown() { pool.shutdown(); }
  } pool_down{*pool};

  // Parts: every track copied or converted into the delivery's rate and format, proven sound.
  std::vector<std::future<Result<PartLayout>>> part_jobs;
  // Each job takes a reference to its own plan item and a copy of the index, because the loop
  // variable moves on before the job runs.
  for (std::size_t i = 0; i < items.size(); ++i)
    part_jobs.push_back(pool->submit([&plan, &staging, &stop, &item = items[i], i]() -> Result<PartLayout> {
      auto part = write_part(item, plan, working_format(plan, i), staging, stop);
      if (!part) return std::unexpected(named(item.source_rel, part.error()));
      return part;
    }));
  QUOR_TRY(const auto parts, gather(part_jobs));
  StemsSent sent;
  // A track clamped on the way is said: the sums made from it can only see what was kept.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].clipped > 0)
      sent.notes.push_back(build::clipped_note(plan.stems[i].name, parts[i].clipped, plan.format, "send"));
  // Needs the measured length of each part, so no stem can start before the parts are gathered.
  // From here on the total is fixed for the stems, the sums and the sheet.
  const std::uint64_t total = common_length(plan, parts, sent);

  // Stems: each part put in time from bar 1 and run to the common end.
  std::atomic<std::uint64_t> stems_done{0};
  std::vector<std::future<Result<build::ManifestFile>>> stem_jobs;
  for (std::size_t i = 0; i < items.size(); ++i)
    stem_jobs.push_back(pool->submit([&, i]() -> Result<build::ManifestFile> {
      const auto& stem = plan.stems[i];
      auto made = [&]() -> Result<build::ManifestFile> {
        QUOR_TRY_VOID(place_stem(plan, parts, i, total, staging, stop));
        // fetch_add returns the value before the addition, so the first stem to finish gets 1. The
        // callback runs on pool threads: it has to cope with concurrent calls and with counts
        // arriving out of order.
        const auto done = stems_done.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (progress.file) progress.file(done, track_count, stem.name);
        return manifest_entry(staging, plan.part_files[i], true);
      }();
      if (!made) return std::unexpected(named(stem.source_rel, made.error()));
      return made;
    }));
  QUOR_TRY(auto listed, gather(stem_jobs));
  // Catches a stop that came after the last job had made its own check.
  if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
  if (plan.mode == StemMode::Grouped) {
    // Replaces the list from the stem jobs, whose per-track files were working copies and have
    // been moved or removed by now.
    QUOR_TRY(listed, make_grouped(*pool, plan, parts, total, staging, progress, stop, sent));
  }

  if (progress.finishing) progress.finishing();
  {
    std::error_code ignored;
    fs::remove(staging / ".zelv/parts", ignored);  // only when empty
  }

  if (plan.spec && plan.spec_file) {
    QUOR_TRY_VOID(delivery::spec::save(staging / *plan.spec_file, *plan.spec));
    QUOR_TRY(auto entry, manifest_entry(staging, *plan.spec_file, false));
    listed.push_back(std::move(entry));
  }

  const double length_secs = static_cast<double>(total) / plan.sample_rate;
  // Filled in only now because the sheet reports the sums, null tests and notes that the steps
  // above collected.
  const SheetInput sheet{.plan = plan,
                         .sums = sent.sums,
                         .null_tests = sent.null_tests,
                         .notes = sent.notes,
                         .length_secs = length_secs,
                         .web_address = web_address};
  for (const auto& [name, bytes] :
       {std::pair{kSheetText, sheet_text(sheet)}, std::pair{kSheetPdf, sheet_pdf(sheet)}}) {
    QUOR_TRY_VOID(files::write_new(staging / name, std::as_bytes(std::span(bytes.data(), bytes.size()))));
    listed.push_back(
        build::ManifestFile{.path = std::string(name), .bytes = bytes.size(), .hash = std::nullopt});
  }

  // Comes last so that it can list the files written before it. It does not list itself, so the
  // file count and byte total below leave it out too.
  build::Manifest manifest;
  manifest.created_unix = platform::now_unix();
  manifest.source = root;
  manifest.daw = build::Daw::Other;
  manifest.sample_rate = plan.sample_rate;
  manifest.format = plan.format;
  manifest.genre = plan.genre;
  manifest.mood = plan.mood;
  manifest.files = listed;
  QUOR_TRY_VOID(build::write_manifest_in(staging, manifest, publish::Sync::Yes));

  sent.files = listed.size();
  for (const auto& f : listed) sent.bytes += f.bytes;
  return sent;
}

}  // namespace

// Wraps the staging folder around write_staged, which does the writing. The root is not read here;
// it is only recorded in the manifest as the source. No zip is made in this step, and zip_path is
// left as constructed.
Result<StemsSent> run(const StemsPlan& plan, const fs::path& root, const std::atomic<bool>& stop,
                      const StemsProgress& progress, const fs::path& destination,
                      std::string_view web_address) {
  // Staged after the destination's leftovers are swept; dropped unkept on any failure.
  QUOR_TRY(auto staged, publish::Staged::folder(destination, plan.folder_name));
  for (const auto& sub : staging_folders(plan.mode)) {
    std::error_code ec;
    fs::create_directories(staged.path() / sub, ec);
    if (ec) return std::unexpected(QuorError::io(staged.path(), IoError::from_error_code(ec)));
  }
  QUOR_TRY(auto sent, write_staged(plan, root, stop, progress, staged.path(), web_address));
  // Never over a folder made there meanwhile: the next free " 2", " 3", ... instead.
  QUOR_TRY(const auto target, staged.keep_free(destination, plan.folder_name));
  // The paths are built from the name keep_free settled on, which can be a numbered one, and not
  // from the staging folder, which the delivery has left by now.
  sent.out_dir = target;
  sent.sheet_path = target / kSheetPdf;
  if (plan.spec && plan.spec_file) sent.spec_path = target / *plan.spec_file;
  return sent;
}

}  // namespace quor_core::stems

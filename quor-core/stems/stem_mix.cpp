/*
 * Decides which tracks go into which stem or alternate mix, sums them into a WAV and puts the
 * findings into words. automatic_kind gives a track its kind from its group and name; the layouts
 * and alternates are lists of such kinds. sum adds the input files block by block, writes the
 * result and measures peak and overs on the way, and sum_sentence words them. null_words does the
 * same for a null test done elsewhere. The JSON tables at the top set the field names these types
 * have outside the program.
 */
#include "quor-core/stems/stem_mix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "fmt/format.h"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/wavout.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"

#include "quor-core/base/build_names.hpp"
#include "quor-core/json/record.hpp"
#include "quor-core/library/name_words.hpp"

namespace quor_core::stem_mix {

// The pointer picks the overload and isn't read, so a null one will do. The table is built on the
// first call and shared from then on.
const json::Table& json_table(const OutStem*) {
  // clang-format off
  static const json::Record<OutStem> t = json::record<OutStem>("OutStem")
      .field<&OutStem::name>("name")
      .field<&OutStem::groups>("groups");
  // clang-format on
  return t;
}

// withoutLead and compareWith are the two fields marked as defaulted; name and groups aren't.
const json::Table& json_table(const AltMix*) {
  // clang-format off
  static const json::Record<AltMix> t = json::record<AltMix>("AltMix")
      .field<&AltMix::name>("name")
      .field<&AltMix::groups>("groups")
      .field<&AltMix::without_lead>("withoutLead").defaulted()
      .field<&AltMix::compare_with>("compareWith").array_defaulted();
  // clang-format on
  return t;
}

// clipped_before isn't in this table, so it isn't part of the JSON form.
const json::Table& json_table(const SumCheck*) {
  // clang-format off
  static const json::Record<SumCheck> t = json::record<SumCheck>("SumCheck")
      .field<&SumCheck::file>("file")
      .field<&SumCheck::peak_dbfs>("peakDbfs")
      .field<&SumCheck::over_samples>("overSamples")
      .field<&SumCheck::over_spans>("overSpans")
      .field<&SumCheck::said>("said");
  // clang-format on
  return t;
}

const json::Table& json_table(const NullSaid*) {
  // clang-format off
  static const json::Record<NullSaid> t = json::record<NullSaid>("NullSaid")
      .field<&NullSaid::what>("what")
      .field<&NullSaid::residual_db>("residualDb")
      .field<&NullSaid::passed>("passed")
      .field<&NullSaid::said>("said");
  // clang-format on
  return t;
}

namespace {

// Compared with whole lower-case words, so entries must be lower case and plurals need entries of
// their own. The array size has to follow the list: too large a number would leave empty entries
// at the end.
constexpr std::array<std::string_view, 26> kPercussionWords = {
    "udu",    "perc",   "percs",  "percussion", "tamb",    "tambourine", "conga",    "congas",   "bongo",
    "bongos", "clave",  "claves", "guiro",      "cajon",   "agogo",      "tabla",    "shaker",   "shakers",
    "cabasa", "djembe", "chimes", "cowbell",    "timbale", "timbales",   "triangle", "woodblock"};

// Walks the enum by number, which needs its values to run without gaps from 0 and Other to be the
// last. A kind added after Other would be missing from the mixes built with this.
std::vector<StemKind> every_kind_but(std::initializer_list<StemKind> left_out) {
  std::vector<StemKind> kinds;
  for (int i = 0; i <= static_cast<int>(StemKind::Other); ++i) {
    const auto kind = static_cast<StemKind>(i);
    if (std::find(left_out.begin(), left_out.end(), kind) == left_out.end()) kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace

// A word has to equal an entry. One that merely contains "perc" doesn't count.
bool is_percussion(std::string_view name) {
  const auto words = projects::lowercase_words(name);
  return std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return std::find(kPercussionWords.begin(), kPercussionWords.end(), word) != kPercussionWords.end();
  });
}

// One of the four words is enough by itself. "main" is too general, so it also needs a word
// starting with "vo": "main" with "vox" is a lead, "main" with "synth" isn't. This judges the name
// alone, so "lead" with "guitar" gives true as well.
bool is_lead_vocal(std::string_view name) {
  const auto words = projects::lowercase_words(name);
  const auto has = [&](auto pred) { return std::any_of(words.begin(), words.end(), pred); };
  if (has([](const std::string& w) {
        return w == "lv" || w == "lead" || w == "leadvox" || w == "leadvocal";
      }))
    return true;
  return has([](const std::string& w) { return w == "main"; }) &&
         has([](const std::string& w) { return w.size() >= 2 && w.starts_with("vo"); });
}

// One stem for each kind, so no kind is in two stems.
std::vector<OutStem> default_layout() {
  using K = StemKind;
  return {{"Drums", {K::Drums}},
          {"Percussion", {K::Percussion}},
          {"Bass", {K::Bass}},
          {"Keys", {K::Keys}},
          {"Guitars", {K::Guitars}},
          {"Synths", {K::Synths}},
          {"Strings & Brass", {K::StringsBrass}},
          {"Vocals", {K::Vocals}},
          {"FX", {K::Fx}},
          {"Other", {K::Other}}};
}

// The same ten kinds as default_layout, each again in exactly one stem. A kind listed twice would
// put its tracks into two stems.
std::vector<OutStem> four_stem_layout() {
  using K = StemKind;
  return {{"Drums", {K::Drums, K::Percussion}},
          {"Bass", {K::Bass}},
          {"Music", {K::Keys, K::Guitars, K::Synths, K::StringsBrass, K::Fx, K::Other}},
          {"Vocals", {K::Vocals}}};
}

// Fills the pattern, dropping each placeholder without a value together with the text in front of
// it. With title "Song", mix "Instrumental", no bpm and key "Am", the default pattern gives
// "Song_Instrumental_Am", with no doubled underscore.
std::string alt_file_name(std::string_view pattern, std::string_view title, std::string_view mix,
                          std::optional<std::string_view> bpm, std::optional<std::string_view> key,
                          std::optional<std::string_view> genre) {
  if (text::trim_white_space(pattern).empty()) pattern = "{title}_{mix}_{bpm}_{key}";
  const auto value_of = [&](std::string_view name) -> std::optional<std::string_view> {
    if (name == "title") return title;
    if (name == "mix") return mix;
    if (name == "bpm") return bpm;
    if (name == "key") return key;
    if (name == "genre") return genre;
    // An unknown placeholder is treated like one without a value.
    return std::nullopt;
  };
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto open = pattern.find('{', pos);
    if (open == std::string_view::npos) {
      // Text after the last placeholder is kept only if something was filled in before it.
      if (!out.empty()) out += pattern.substr(pos);
      break;
    }
    const auto separator = pattern.substr(pos, open - pos);
    const auto close = pattern.find('}', open + 1);
    if (close == std::string_view::npos) break;  // an unclosed placeholder ends the pattern
    const auto value = value_of(pattern.substr(open + 1, close - open - 1));
    const auto trimmed = value ? text::trim_white_space(*value) : std::string_view{};
    if (!trimmed.empty()) {
      // The first value gets no separator, so text in front of it is dropped, even at the very
      // start of the pattern.
      if (!out.empty()) out += separator;
      out += trimmed;
    }
    pos = close + 1;
  }
  // out may be empty here, when no placeholder had a value.
  return build::safe_name(out);
}

// The keys are matched exactly, and an unknown one gives nullopt.
std::optional<AltMix> alternate(std::string_view key) {
  using K = StemKind;
  auto mix = [](std::string name, std::vector<StemKind> groups, bool without_lead = false) {
    return AltMix{.name = std::move(name),
                  .groups = std::move(groups),
                  .without_lead = without_lead,
                  .compare_with = {}};
  };
  if (key == "fullMix") return mix("Full Mix", every_kind_but({}));
  if (key == "instrumental") return mix("Instrumental", every_kind_but({K::Vocals}));
  if (key == "underscore") return mix("Underscore", every_kind_but({K::Vocals, K::Drums, K::Percussion}));
  if (key == "noDrums") return mix("No Drums", every_kind_but({K::Drums, K::Percussion}));
  // Kinds can't tell a lead from other vocals, so this mix keeps Vocals in its groups and asks for
  // the lead to be left out through the flag.
  if (key == "noLead") return mix("No Lead Vocal", every_kind_but({}), true);
  if (key == "drumsAndBass") return mix("Drums & Bass", {K::Drums, K::Percussion, K::Bass});
  if (key == "rhythm") return mix("Rhythm", {K::Drums, K::Percussion, K::Bass, K::Guitars, K::Keys});
  if (key == "sparse") return mix("Sparse", {K::Keys, K::StringsBrass, K::Fx});
  return std::nullopt;
}

}  // namespace quor_core::stem_mix

namespace quor_core::stem_mix {

namespace {

// Counted in frames, so a stereo block holds twice as many samples.
constexpr std::size_t kSumBlock = 8192;
// Overs closer than this to the end of the last span join it.
constexpr double kSpanJoinSecs = 0.5;

// One input file with the part of it that was read but not yet added. Source blocks needn't be as
// long as the sum's blocks, so buffer and pos carry the rest over to the next round.
struct SumInput {
  probe::Opened opened;
  // At least 1, as the buffer size is divided by it.
  std::size_t channels = 1;
  std::vector<float> buffer;
  std::size_t pos = 0;  // frames of `buffer` already used
  bool ended = false;
};

}  // namespace

// Minutes, then seconds to a tenth, without hours: 65 gives "1:05.0" and 3600 gives "60:00.0".
// Rounding comes before the split into minutes, so 59.96 becomes "1:00.0" and not "0:60.0".
std::string clock_text(double secs) {
  const double tenths = secs > 0.0 ? numbers::round_half_away(secs, 1) : 0.0;  // -0 and NaN read 0
  // Kept as a double: a length past any whole-number type is still written, not wrapped round.
  const double minutes = std::floor(tenths / 60.0);
  return fmt::format("{:.0f}:{:04.1f}", minutes, tenths - minutes * 60.0);
}

// Has three outcomes: a silent bounce, a match, or a difference with places, advice and notes.
// residual_db and passed are handed on unchanged in each.
NullSaid null_words(const delivery::nulltest::NullResult& result, std::string_view label,
                    std::string_view bounce, bool alternate) {
  NullSaid out{.what = fmt::format("{} against {}", label, bounce),
               .residual_db = result.residual_db,
               .passed = result.passed,
               .said = {}};
  if (!result.residual_db) {
    out.said = fmt::format("{} is silent, so there's nothing to compare.", bounce);
    return out;
  }
  const double residual = *result.residual_db;
  // An empty verdict also differs from false, so without one the limit decides. A match needs
  // both: a verdict of false fails at any residual, and a residual over the limit fails even with
  // a verdict of true.
  if (result.passed != false && residual <= result.limit_db) {
    out.said = fmt::format("{} {} {}: what's left is {:.1f} dB below it.", label,
                           alternate ? "matches your DAW's bounce," : "add up to", bounce, -residual);
    return out;
  }
  std::string where;
  // Names the first three places in the order given, to keep the sentence short.
  for (std::size_t i = 0; i < result.differences.size() && i < 3; ++i) {
    const auto& d = result.differences[i];
    where +=
        fmt::format("{}{}\u2013{}", i == 0 ? "" : ", ", clock_text(d.start_secs), clock_text(d.end_secs));
  }
  // Brings its own leading space and full stop, so the sentence below reads right when there are
  // no places to name.
  if (!where.empty()) where = fmt::format(" Mostly at {}.", where);
  const std::string_view advice =
      alternate
          ? "Zelv's is a clean sum of the tracks; your DAW's bounce likely has master-bus processing (a "
            "compressor, limiter or EQ on the mix bus), automation or effects returns the stems don't carry. "
            "If that's intended, send your DAW's bounce instead."
          : "Usually master-bus processing on the mix (a limiter, compressor or EQ), a track left out of the "
            "stems, or effects returns not printed into them. Bounce the mix with the master bus clean, or "
            "include the missing track, then try again.";
  std::string notes;
  for (const auto& n : result.notes) notes += " " + n;
  out.said = fmt::format("{} {} {}: {:.1f} dB left over (the limit is {:.0f} dB).{} {}{}", label,
                         alternate ? "differs from your DAW's bounce," : "don't add up to", bounce, residual,
                         result.limit_db, where, advice, notes);
  return out;
}

// Errors end up in ec and are dropped, so the caller isn't told when something is left behind. A
// path that doesn't exist is no error.
void remove_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes a link itself, never what it points to
}

std::string sum_sentence(double peak, std::uint64_t over_samples,
                         const std::vector<std::pair<double, double>>& spans, build::PcmFormat format) {
  // The logarithm of 0 is minus infinity, so silence gets -240 instead. A peak of 1.0 is 0 dBFS,
  // and 1.1 is about +0.8.
  const double peak_dbfs = peak > 0.0 ? 20.0 * std::log10(peak) : -240.0;
  // The count decides, not the printed level: a peak of 1.001 is over but rounds to "+0.0 dBFS".
  if (over_samples > 0) {
    std::string where;
    for (std::size_t i = 0; i < spans.size() && i < 4; ++i) {
      if (i) where += ", ";
      // A span shorter than 0.2 seconds is written as its start alone, as both ends would look
      // nearly the same.
      const auto [start, end] = spans[i];
      where += end - start >= 0.2 ? fmt::format("{}\u2013{}", clock_text(start), clock_text(end))
                                  : clock_text(start);
    }
    // With six spans, four are written out and this adds " and 2 more".
    const std::string more = spans.size() > 4 ? fmt::format(" and {} more", spans.size() - 4) : std::string();
    // Float files can hold values above 1.0, so the overs are still intact there. The integer
    // formats can't.
    const std::string_view ending =
        format == build::PcmFormat::f32
            ? "kept in the 32-bit float file, but turn it down before using it."
            : "clipped in the file. Turn those tracks down a little, or choose 32-bit float, and send again.";
    return fmt::format("Goes over full scale ({:+.1f} dBFS) at {}{}: {}",
                       numbers::round_half_away(peak_dbfs, 1), where, more, ending);
  }
  if (peak > 0.0) return fmt::format("Clean: peaks at {:.1f} dBFS.", numbers::round_half_away(peak_dbfs, 1));
  return "Silent: nothing in these tracks.";
}

// Adds the inputs at full level, frame by frame from the start, and writes exactly `frames`
// frames. A shorter input is silent from its end on and a longer one is cut. Nothing is resampled,
// so the inputs have to share sample_rate. The first error ends the run and is returned.
Result<SumCheck> sum(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                     std::uint16_t channels, std::uint64_t frames, std::uint32_t sample_rate,
                     build::PcmFormat format, std::string_view description, const std::atomic<bool>& stop) {
  const std::size_t out_channels = std::max<std::uint16_t>(channels, 1);
  std::vector<SumInput> sources;
  // All inputs are opened before the output is created, so one that can't be opened fails the run
  // before a file is written.
  sources.reserve(inputs.size());
  for (const auto& path : inputs) {
    QUOR_TRY(auto opened, probe::open_source(path, model::Container::Wav));
    const std::size_t reported = opened.info.channels.value_or(0);
    SumInput input{std::move(opened), std::max<std::size_t>(reported, 1), {}, 0, false};
    sources.push_back(std::move(input));
  }
  wavout::WavSpec spec{.time_reference = std::nullopt,
                       .description = std::string(description),
                       .sample_rate = sample_rate,
                       .channels = static_cast<std::uint16_t>(out_channels),
                       .dither = false,
                       .format = format};
  QUOR_TRY(auto writer, wavout::WavWriter::create(output, spec));

  std::vector<float> block(kSumBlock * out_channels);
  double peak = 0.0;
  std::uint64_t overs = 0;
  std::vector<std::pair<double, double>> spans;
  // At least 1, so that the times below never divide by zero.
  const double rate = std::max<std::uint32_t>(sample_rate, 1);
  for (std::uint64_t done = 0; done < frames;) {
    // Looked at once per block, so a stop takes effect after at most one block of work. finish()
    // isn't reached then.
    if (stop.load(std::memory_order_acquire)) return std::unexpected(QuorError::cancelled());
    // The last block is shorter: 20000 frames are done as 8192, 8192 and 3616.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kSumBlock, frames - done));
    // Inputs are added onto this, so it has to start at zero. Where an input has ended, its share
    // stays silent.
    std::fill_n(block.begin(), n * out_channels, 0.0f);
    for (auto& input : sources) {
      std::size_t filled = 0;
      while (filled < n && !input.ended) {
        const std::size_t have = input.buffer.size() / input.channels;
        if (input.pos >= have) {
          QUOR_TRY(const auto got, input.opened.source->next_block(input.buffer));
          input.pos = 0;
          // Less than one whole frame counts as the end too, as there's nothing in it to add.
          if (got == 0 || input.buffer.size() < input.channels) input.ended = true;
          continue;
        }
        // Limited by both sides. With source blocks of 5000 frames, the first block takes 5000 and
        // then 3192, and the other 1808 wait in the buffer for the next round.
        const std::size_t take = std::min(n - filled, have - input.pos);
        const std::size_t s = input.channels;
        const float* from = input.buffer.data() + input.pos * s;
        float* to = block.data() + filled * out_channels;
        // Mono goes into both sides of a stereo sum at full level. With more than two output
        // channels it falls to the last branch and lands in the first channel alone.
        if (s == 1 && out_channels <= 2) {
          for (std::size_t f = 0; f < take; ++f)
            for (std::size_t c = 0; c < out_channels; ++c) to[f * out_channels + c] += from[f];
        } else if (out_channels == 1) {
          // Into one channel every channel counts, at their average: a part panned hard to one
          // side is in the sum, and one in the middle keeps its level.
          const float share = 1.0f / static_cast<float>(s);
          for (std::size_t f = 0; f < take; ++f) {
            float all = 0.0f;
            for (std::size_t c = 0; c < s; ++c) all += from[f * s + c];
            // For stereo, 0.5 on one side gives 0.25, and 0.5 on both gives 0.5.
            to[f] += all * share;
          }
        } else {
          // Channels are matched by position. Extra input channels are left out, and extra output
          // channels get nothing from this input.
          const std::size_t shared = std::min(s, out_channels);
          for (std::size_t f = 0; f < take; ++f)
            for (std::size_t c = 0; c < shared; ++c) to[f * out_channels + c] += from[f * s + c];
        }
        filled += take;
        input.pos += take;
      }
    }
    // Measured once all inputs are in, on the float values handed to the writer, so overs are seen
    // at their real height.
    for (std::size_t i = 0; i < n * out_channels; ++i) {
      const double a = std::fabs(static_cast<double>(block[i]));
      if (std::isnan(a)) continue;
      peak = std::max(peak, a);
      if (a > 1.0) {
        // Counts samples, not frames: a stereo frame over on both sides adds two.
        ++overs;
        // Samples are interleaved, so i / out_channels is the frame: in a stereo block starting at
        // 8192, sample 5 is in frame 8194.
        const double t = static_cast<double>(done + i / out_channels) / rate;
        // Measured from the last over, not from the start of the span, so a span can grow long.
        // Overs at 1.0, 1.4 and 1.8 seconds make one span, and one at 2.5 starts the next.
        if (!spans.empty() && t - spans.back().second <= kSpanJoinSecs)
          spans.back().second = t;
        else
          spans.emplace_back(t, t);
      }
    }
    QUOR_TRY_VOID(writer.write(std::span<const float>(block.data(), n * out_channels)));
    done += n;
  }
  // A failure to finish the file is returned as an error, so a SumCheck is handed out only for a
  // finished file.
  QUOR_TRY_VOID(std::move(writer).finish());
  SumCheck check;
  check.file = text::lossy_utf8(output.filename().native());
  check.peak_dbfs = peak > 0.0 ? 20.0 * std::log10(peak) : -240.0;
  // Has to come before the spans are moved into the result below, or the sentence would have no
  // times.
  check.said = sum_sentence(peak, overs, spans, format);
  check.over_samples = overs;
  check.over_spans = std::move(spans);
  return check;
}

// The group decides, and the name is used just to tell percussion from drums or from unknown
// tracks. A reference gets no kind, as it isn't part of the mix.
std::optional<StemKind> automatic_kind(lexicon::Group group, std::string_view name) {
  switch (group) {
    case lexicon::Group::Drums: return is_percussion(name) ? StemKind::Percussion : StemKind::Drums;
    case lexicon::Group::Bass: return StemKind::Bass;
    case lexicon::Group::Guitars: return StemKind::Guitars;
    case lexicon::Group::Keys: return StemKind::Keys;
    case lexicon::Group::Synths: return StemKind::Synths;
    case lexicon::Group::StringsBrass: return StemKind::StringsBrass;
    case lexicon::Group::Vocals: return StemKind::Vocals;
    case lexicon::Group::Fx: return StemKind::Fx;
    case lexicon::Group::Reference: return std::nullopt;
    case lexicon::Group::Unknown: return is_percussion(name) ? StemKind::Percussion : StemKind::Other;
  }
  // Reached when the group holds none of the values above.
  return StemKind::Other;
}

}  // namespace quor_core::stem_mix

#include "quor-core/delivery/reading.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fmt/format.h"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/numbers.hpp"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/audiobook/book_meter.hpp"
#include "quor-core/delivery/audiobook/book_rules.hpp"
#include "quor-core/delivery/texts.hpp"
#include "quor-core/delivery/versions/versions_guess.hpp"
#include "quor-core/model/container.hpp"

namespace quor_core::delivery {

namespace {

struct Kind {
  std::string_view label;
  std::optional<spec::FileFormat> format;
};

std::optional<Kind> kind_of(model::Container c) {
  using model::Container;
  using spec::FileFormat;
  switch (c) {
    case Container::Wav: return Kind{"WAV", FileFormat::Wav};
    case Container::Rf64: return Kind{"RF64", FileFormat::Wav};
    case Container::Bw64: return Kind{"BW64", FileFormat::Wav};
    case Container::Wave64: return Kind{"Wave64", FileFormat::Wav};
    case Container::Aiff: return Kind{"AIFF", FileFormat::Aiff};
    case Container::Aifc: return Kind{"AIFF-C", FileFormat::Aiff};
    case Container::Flac: return Kind{"FLAC", FileFormat::Flac};
    case Container::Mp3: return Kind{"MP3", FileFormat::Mp3};
    case Container::Mp4: return Kind{"M4A", FileFormat::M4a};
    case Container::Adts: return Kind{"AAC", FileFormat::M4a};
    case Container::Ogg: return Kind{"Ogg", FileFormat::Ogg};
    case Container::Caf: return Kind{"CAF", std::nullopt};
    default: return std::nullopt;
  }
}

// The extensions of the formats above, as people name such files.
constexpr std::string_view kAudioExtensions[] = {"wav", "wave", "bwf",  "rf64", "bw64", "w64",
                                                 "aif", "aiff", "aifc", "flac", "mp3",  "m4a",
                                                 "aac", "ogg",  "oga",  "opus", "caf"};

// The frame, counted from the file's start, of the first sample in `block` that isn't a number
// (NaN) or is infinite; `before` frames came before the block.
std::optional<std::uint64_t> not_a_number_in(const std::vector<float>& block, std::size_t channels,
                                             std::uint64_t before) {
  const auto bad = std::find_if(block.begin(), block.end(), [](float v) { return !std::isfinite(v); });
  if (bad == block.end()) return std::nullopt;
  return before + static_cast<std::uint64_t>(bad - block.begin()) / std::max<std::size_t>(1, channels);
}

// Meters read such samples as silence, so that one bad sample doesn't hide the rest of the file.
void silence_not_a_number(std::vector<float>& block) {
  for (float& v : block)
    if (!std::isfinite(v)) v = 0.0f;
}

// What was measured is said only where something was.
std::string not_a_number_text(std::uint64_t frame, std::uint32_t rate, bool measured) {
  const auto at = rate > 0 ? fmt::format(" ({})", mmss(static_cast<double>(frame) / rate)) : std::string();
  return fmt::format(
      "It holds samples that aren't numbers (NaN or infinity), first at frame {}{}. Players and "
      "converters treat them differently, so it can't be delivered as it is{}",
      frame, at, measured ? "; Zelv measured them as silence." : ".");
}

// A compressed stream shows whether it is whole only once decoded: one that decodes to clearly
// fewer frames than its container declares (FLAC's stream information, the frame count of MP3,
// an MP4 track's duration) or that stops before its stream does was cut short, and packets the
// decoder had to leave out are gaps in what was measured.
std::optional<std::string> compressed_damage(const probe::Opened& opened, std::uint64_t decoded,
                                             std::uint32_t rate, bool measured) {
  if (opened.layout || rate == 0) return std::nullopt;
  // Parts left out also make the stream shorter: they are the better account of it.
  if (const std::uint64_t skipped = opened.source->skipped_packets(); skipped > 0)
    return measured ? fmt::format("{} of the audio couldn't be decoded and {} left out of what was measured.",
                                  text::count(skipped, "damaged part", "damaged parts"),
                                  text::by_count(skipped, "was", "were"))
                    : fmt::format("{} of the audio couldn't be decoded.",
                                  text::count(skipped, "damaged part", "damaged parts"));
  if (probe::decoded_short(opened.cut_short, opened.info.frames, decoded, rate))
    return std::string(kShorterThanHeader);
  return std::nullopt;
}

// Integer PCM shows whether it is whole from its sizes alone. A stream of the decoder library
// (FLAC and ALAC too) shows it only once decoded, and float samples may not be numbers at all, so
// those are read to their end even when no rule measures: whether a file passes as readable can't
// depend on which other rules the spec has.
bool shows_whole_once_decoded(const probe::Opened& opened) {
  return !opened.layout || opened.info.sample_format == model::SampleFormat::Float;
}

}  // namespace

bool named_as_audio(std::string_view file_name) noexcept {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = file_name.substr(dot + 1);
  return std::ranges::any_of(kAudioExtensions,
                             [&](std::string_view known) { return text::ascii_iequal(ext, known); });
}

bool needs_book_meter(const audiobook::AudiobookRules& r) {
  return r.rms_min_db || r.rms_max_db || r.peak_max_db || r.noise_floor_max_db || r.max_pause_secs ||
         r.max_rms_spread_db || r.head_room_tone || r.tail_room_tone || r.no_digital_silence;
}

Result<std::optional<FileFacts>> read_file(const std::string& rel_path, const std::filesystem::path& path,
                                           bool measure, const quality::MeterLimits& limits,
                                           const std::optional<audiobook::AudiobookRules>& book_rules) {
  auto container = sniff::sniff_path(path);
  if (!container) return std::unexpected(std::move(container).error());
  const auto kind = kind_of(*container);

  FileFacts facts;
  facts.rel_path = rel_path;
  facts.file_name = path.has_filename() ? text::lossy_utf8(path.filename().native()) : std::string();
  if (!kind) {
    // A name that promises audio over contents that aren't (an empty or failed export, a text
    // file renamed) is a broken delivery, not something to leave out quietly.
    if (!named_as_audio(facts.file_name)) return std::nullopt;
    facts.is_stem = versions::is_stem(rel_path);
    facts.format_label = std::string(model::container_label(*container));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size == 0)
      facts.error = std::string(kEmptyFile);
    else
      facts.error = fmt::format("Its name ends in .{}, but it doesn't hold audio Zelv can read.",
                                facts.file_name.substr(facts.file_name.rfind('.') + 1));
    return facts;
  }
  facts.is_stem = versions::is_stem(rel_path);
  facts.format = kind->format;
  facts.format_label = std::string(kind->label);

  bool book_meter_wanted = false;
  if (book_rules) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) facts.size_bytes = static_cast<std::uint64_t>(st.st_size);
    if (facts.format == spec::FileFormat::Mp3 &&
        (book_rules->mp3_constant_bit_rate || book_rules->mp3_min_kbps || book_rules->consistent))
      facts.mp3 = audiobook::mp3_rate(path);
    book_meter_wanted = needs_book_meter(*book_rules);
  }

  auto opened = probe::open_source(path, *container);
  if (!opened) {
    facts.error = opened.error().display();
    return facts;
  }
  const auto& info = opened->info;
  facts.sample_rate = info.sample_rate;
  facts.channels = info.channels;
  const bool compressed = info.sample_format == model::SampleFormat::Compressed;
  if (!compressed) facts.bit_depth = info.bits_per_sample;
  facts.is_float = info.sample_format == model::SampleFormat::Float;
  facts.duration_secs = info.duration_secs;
  facts.frames = info.frames;
  facts.time_reference = info.time_reference;
  if (opened->layout && opened->layout->truncated) facts.error = std::string(kShorterThanHeader);

  const bool decode = measure || shows_whole_once_decoded(*opened) || !(facts.duration_secs && facts.frames);
  if (decode) {
    auto& source = *opened->source;
    std::optional<quality::QualityMeter> meter;
    std::optional<audiobook::BookMeter> book;
    const std::uint32_t rate = info.sample_rate.value_or(0);
    auto make_meters = [&](std::size_t channels) {
      if (!measure) return;
      meter.emplace(std::max<std::size_t>(1, channels), rate, facts.is_float, limits);
      if (book_meter_wanted)
        book.emplace(book_rules->max_pause_secs, std::max<std::size_t>(1, channels),
                     std::max<std::uint32_t>(1, rate));
    };
    std::vector<float> block;
    std::uint64_t decoded = 0;
    bool failed = false;
    std::optional<std::uint64_t> first_not_a_number;
    while (true) {
      auto frames = source.next_block(block);
      if (!frames) {
        facts.error = frames.error().display();
        failed = true;
        break;
      }
      if (*frames == 0) break;
      if (measure && !meter) make_meters(source.channels());
      if (facts.is_float && !first_not_a_number)
        first_not_a_number = not_a_number_in(block, source.channels(), decoded);
      if (first_not_a_number && measure) silence_not_a_number(block);
      decoded += *frames;
      if (meter) meter->push(block);
      if (book) book->push(block);
    }
    if (first_not_a_number && !facts.error)
      facts.error = not_a_number_text(*first_not_a_number, rate, measure);
    if (!failed && !facts.error) {
      if (auto damage = compressed_damage(*opened, decoded, rate, measure)) facts.error = std::move(*damage);
    }
    if (!failed) {
      if (!facts.frames) facts.frames = decoded;
      if (!facts.duration_secs && rate != 0) facts.duration_secs = static_cast<double>(decoded) / rate;
      if (measure) {
        if (!meter) make_meters(info.channels.value_or(1));
        auto reading = std::move(*meter).finish();
        facts.quality = std::move(reading.quality);
        facts.lufs = reading.lufs;
        facts.true_peak_dbtp = reading.true_peak_dbtp;
        facts.spans = std::move(reading.spans);
        if (book_meter_wanted) {
          if (!book)
            book.emplace(book_rules->max_pause_secs, std::max<std::size_t>(1, info.channels.value_or(1)),
                         std::max<std::uint32_t>(1, rate));
          auto book_facts = std::move(*book).finish();
          for (const auto& s : book_facts.spans) facts.spans.push_back(s);
          facts.book = std::move(book_facts);
          std::stable_sort(facts.spans.begin(), facts.spans.end(),
                           [](const quality::Span& a, const quality::Span& b) {
                             return std::strong_order(a.start_secs, b.start_secs) < 0;
                           });
        }
      }
    }
  }

  if (!facts.is_stem) facts.version = versions::guess(facts.file_name, facts.duration_secs);
  return facts;
}

}  // namespace quor_core::delivery

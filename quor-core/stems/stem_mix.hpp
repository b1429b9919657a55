// The output stems and alternate mixes a stems request asks for (groups of `StemKind`), the
// checks a stems run reports back (sum peaks and null tests), and the built-in alternate mixes
// and the percussion test that sort stems into groups by name.
//
//   stem_mix::is_percussion("Congas L");           // true
//   stem_mix::alternate("underscore")->groups;     // bass, keys, guitars, synths, ... other
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor-core/base/error.hpp"
#include "quor-core/delivery/null_test/nulltest.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/lexicon.hpp"
#include "quor-core/model/pcm_format.hpp"
#include "quor-core/model/stem_kind.hpp"

namespace quor_core::stem_mix {

// One output stem of a layout; both keys required.
struct OutStem {
  std::string name;
  std::vector<StemKind> groups;
  friend bool operator==(const OutStem&, const OutStem&) = default;
};
QUOR_JSON_RECORD(OutStem);

// One alternate mix; "withoutLead" false and "compareWith" none when missing.
struct AltMix {
  std::string name;
  std::vector<StemKind> groups;
  bool without_lead = false;
  std::optional<std::string> compare_with;
  friend bool operator==(const AltMix&, const AltMix&) = default;
};
QUOR_JSON_RECORD(AltMix);

// A summed file's peak check; only written.
struct SumCheck {
  std::string file;
  double peak_dbfs = 0;
  std::uint64_t over_samples = 0;
  std::vector<std::pair<double, double>> over_spans;  // [start, end] in seconds
  std::string said;
  // Samples of its tracks clamped before they were summed, as an integer format can't keep a float
  // track's overs: the sum can't see them, its sentence says them. Not written.
  std::uint64_t clipped_before = 0;
  friend bool operator==(const SumCheck&, const SumCheck&) = default;
};
QUOR_JSON_RECORD(SumCheck);

// A null test's outcome in words; only written.
struct NullSaid {
  std::string what;
  std::optional<double> residual_db;
  std::optional<bool> passed;
  std::string said;
  friend bool operator==(const NullSaid&, const NullSaid&) = default;
};
QUOR_JSON_RECORD(NullSaid);

// Whether some whole word of `name` (lower-cased, split at every character that is neither a
// letter nor a digit) names a percussion instrument: "Shaker Loop" yes, "Percussive" no.
[[nodiscard]] bool is_percussion(std::string_view name);

// Whether `name` names the lead vocal: a word "lv", "lead", "leadvox" or "leadvocal", or the word
// "main" beside a word of two letters or more starting "vo" ("Vox Main"). Blind to the track's
// group, so only vocal tracks should be asked.
[[nodiscard]] bool is_lead_vocal(std::string_view name);

// One stem per group, in group order ("Drums", ... "Strings & Brass", ... "Other").
[[nodiscard]] std::vector<OutStem> default_layout();

// Drums (with percussion), Bass, Music (keys, guitars, synths, strings and brass, fx, other), Vocals.
[[nodiscard]] std::vector<OutStem> four_stem_layout();

// The file name (no extension) of an alternate mix from a pattern of "{title}", "{mix}", "{bpm}",
// "{key}" and "{genre}": the text between two placeholders is written only between two values
// that are there, so missing values leave no stray separators; text before the first placeholder
// is never written. A blank pattern is "{title}_{mix}_{bpm}_{key}"; an unclosed "{" ends it.
// Always a usable, non-empty name.
[[nodiscard]] std::string alt_file_name(std::string_view pattern, std::string_view title,
                                        std::string_view mix, std::optional<std::string_view> bpm,
                                        std::optional<std::string_view> key,
                                        std::optional<std::string_view> genre);

// The built-in alternate mix of this exact key ("fullMix", "instrumental", "underscore",
// "noDrums", "noLead", "drumsAndBass", "rhythm", "sparse"); none for any other text.
[[nodiscard]] std::optional<AltMix> alternate(std::string_view key);

// Adds the WAV files `inputs` sample by sample into a new WAV at `output`, exactly `frames` long,
// with no gain: a mono input into a mono or stereo output feeds every channel at full level, any
// other input feeds output channel k from its channel k. Nothing is resampled. The record counts
// every sample beyond full scale before an integer format clamps it, so a caller can refuse a
// clipped file instead of shipping it. Errors: an input that can't be opened (before anything is
// made); read and write errors; Cancelled at the next block once `stop` is set. A failed sum may
// leave the output's temporary file removed but never a half-written output.
[[nodiscard]] Result<SumCheck> sum(const std::vector<std::filesystem::path>& inputs,
                                   const std::filesystem::path& output, std::uint16_t channels,
                                   std::uint64_t frames, std::uint32_t sample_rate, build::PcmFormat format,
                                   std::string_view description, const std::atomic<bool>& stop);

// A time for the user as "m:ss.s", rounded to a tenth first, so 59.96 s reads "1:00.0".
[[nodiscard]] std::string clock_text(double secs);

// A null test in words the user can act on: a match and by how much, or a mismatch with where,
// the limit and the usual reasons. `label` names what Zelv made ("The grouped stems", "Zelv's
// Instrumental"), `bounce` the DAW's file; `alternate` words it as one mix against its bounce.
[[nodiscard]] NullSaid null_words(const delivery::nulltest::NullResult& result, std::string_view label,
                                  std::string_view bounce, bool alternate);

// Removes the folder at `path` with all it holds, quietly: nothing there and any failure are
// ignored. Never follows a link out of the folder.
void remove_dir(const std::filesystem::path& path);

// The sentence of a sum's record: its overs with where they are, else its peak, else silence.
// `peak` is the largest absolute sample, 1.0 being full scale.
[[nodiscard]] std::string sum_sentence(double peak, std::uint64_t over_samples,
                                       const std::vector<std::pair<double, double>>& spans,
                                       build::PcmFormat format);

// The stem group a track falls into by its instrument group and name, before any choice of the
// user's: percussion words move drums and unknown tracks to percussion; a reference has none.
[[nodiscard]] std::optional<StemKind> automatic_kind(lexicon::Group group, std::string_view name);

}  // namespace quor_core::stem_mix

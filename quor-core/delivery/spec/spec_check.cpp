/*
 * Checks a delivery spec held in memory, swaps in a loudness preset and tells in words where a
 * spec came from. `problems` walks the spec block by block and adds a sentence for what it finds,
 * handing the audiobook block to `audiobook_problems` and putting its sentences in before the
 * quality ones. `blocking_problems` runs the same walk and then drops the unknown-preset notice,
 * which it knows by a phrase both sides share. The functions hold no state between calls: each
 * works on its arguments and returns a new value.
 */
#include "quor-core/delivery/spec/spec_check.hpp"

#include <cmath>
#include <utility>

#include "fmt/format.h"
#include "quor-core/base/text.hpp"
#include "quor-core/delivery/naming.hpp"

namespace quor_core::delivery::spec {

namespace {

// Inclusive range test; a NaN is outside every range.
bool within(double x, double lo, double hi) { return x >= lo && x <= hi; }

// Both the wording of the notice and the key `is_preset_notice` searches for. Reword it here only:
// a copy of the phrase typed into the message could drift, and the notice would then block specs
// that should pass.
constexpr std::string_view kPresetNotice = "isn't one this version of Zelv knows";

}  // namespace

// Nothing returns early, so one call gathers the faults of all blocks. Callers and tests see the
// order of the checks below as the order of the sentences.
std::vector<std::string> problems(const DeliverySpec& spec) {
  std::vector<std::string> out;
  if (text::trim_white_space(spec.name).empty()) out.emplace_back("Give the spec a name.");
  // Stops at the first bad entry, so a list adds at most one sentence: {7999, 800000} has two bad
  // rates and gives one message. The depth and channel loops do the same.
  for (auto rate : spec.audio.sample_rates) {
    if (rate < 8000 || rate > 768000) {
      out.emplace_back("A sample rate is outside 8 kHz to 768 kHz.");
      break;
    }
  }
  for (auto depth : spec.audio.bit_depths) {
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32 && depth != 64) {
      out.emplace_back("Bit depths can be 8, 16, 24, 32 or 64.");
      break;
    }
  }
  for (auto channels : spec.audio.channels) {
    if (channels < 1 || channels > 64) {
      out.emplace_back("Channel counts must be between 1 and 64.");
      break;
    }
  }
  // The pattern is compiled only to learn whether it can be; the result is thrown away and its
  // error text becomes the problem.
  if (spec.naming) {
    if (auto compiled = naming_regex(spec.naming->pattern); !compiled)
      out.push_back(compiled.error().display());
  }
  if (const auto& l = spec.loudness) {
    if (!within(l->target_lufs, -60, 0))
      out.emplace_back("The loudness target must be between -60 and 0 LUFS.");
    if (!within(l->tolerance_lu, 0, 10))
      out.emplace_back("The loudness tolerance must be between 0 and 10 LU.");
    if (l->max_short_term_lufs && !within(*l->max_short_term_lufs, -60, 0))
      out.emplace_back("The short-term loudness maximum must be between -60 and 0 LUFS.");
    // One sentence covers both ends, whichever is out. An end that isn't set is skipped, so a
    // lowest without a highest is fine.
    if ((l->max_range_lu && !within(*l->max_range_lu, 0, 40)) ||
        (l->min_range_lu && !within(*l->min_range_lu, 0, 40)))
      out.emplace_back("The loudness range must be between 0 and 40 LU.");
    // Tested apart from the bounds above, so both can be reported: highest 45 with lowest 50 gives
    // two sentences, 50 with 45 only the bounds one. Equal ends pass.
    if (l->max_range_lu && l->min_range_lu && *l->min_range_lu > *l->max_range_lu)
      out.emplace_back("The loudness range's lowest is above its highest.");
    // An id that isn't found is worth a notice only, since the rule carries its own numbers and
    // they were checked above.
    if (l->preset && !loudness::preset_by_id(*l->preset))
      out.push_back(fmt::format("The loudness preset \"{}\" {}. Its numbers are still used.", *l->preset,
                                kPresetNotice));
  }
  if (const auto& t = spec.true_peak) {
    if (!within(t->max_dbtp, -20, 3))
      out.emplace_back("The true-peak ceiling must be between -20 and +3 dBTP.");
    if (!within(t->tolerance_db, 0, 3))
      out.emplace_back("The true-peak tolerance must be between 0 and 3 dB.");
  }
  if (spec.max_length_variance_secs && !within(*spec.max_length_variance_secs, 0, 60))
    out.emplace_back("The length allowance must be between 0 and 60 seconds.");
  if (spec.null_test && !within(spec.null_test->max_residual_db, -150, 0))
    out.emplace_back("The null-test limit must be between -150 and 0 dB.");
  // 2,880,000 frames is 60 seconds at 48,000 frames a second. The count is compared as it stands,
  // whatever sample rates the spec lists.
  if (spec.max_length_variance_frames && *spec.max_length_variance_frames > 2'880'000)
    out.emplace_back("The length allowance in frames is too big (more than a minute).");
  if (spec.audiobook) {
    for (auto& p : audiobook_problems(*spec.audiobook)) out.push_back(std::move(p));
  }
  if (const auto& q = spec.quality) {
    if (q->max_dc_offset_pct && !within(*q->max_dc_offset_pct, 0, 50))
      out.emplace_back("The DC offset limit must be between 0% and 50%.");
    if (q->min_headroom_db && !within(*q->min_headroom_db, 0, 40))
      out.emplace_back("Headroom must be between 0 and 40 dB.");
    if (q->min_correlation && !within(*q->min_correlation, -1, 1))
      out.emplace_back("The phase limit (correlation) must be between -1 and +1.");
  }
  return out;
}

bool is_preset_notice(const std::string& problem) { return problem.find(kPresetNotice) != std::string::npos; }

std::vector<std::string> blocking_problems(const DeliverySpec& spec) {
  auto all = problems(spec);
  std::erase_if(all, is_preset_notice);
  return all;
}

// Takes the spec by value, so the caller's own stays as it was. The optional limits are emptied by
// name: a short-term maximum of -10 from the earlier rule doesn't outlive the change of preset.
DeliverySpec with_preset(DeliverySpec spec, const loudness::Preset& preset) {
  spec.loudness = LoudnessRule{.preset = std::string(preset.id),
                               .target_lufs = preset.target_lufs,
                               .tolerance_lu = preset.tolerance_lu,
                               .applies_to = LevelScope::Mixes,
                               .dialogue_gated = false,
                               .max_short_term_lufs = std::nullopt,
                               .max_range_lu = std::nullopt,
                               .min_range_lu = std::nullopt};
  spec.true_peak =
      TruePeakRule{.max_dbtp = preset.max_dbtp, .tolerance_db = 0, .applies_to = LevelScope::Mixes};
  return spec;
}

std::string origin_line(const Origin& origin) {
  std::vector<std::string> parts;
  // There is no default case, so a new kind added without its own wording leaves the line starting
  // at the source.
  switch (origin.kind) {
    case OriginKind::Official: parts.emplace_back("Official"); break;
    case OriginKind::Customer: parts.emplace_back("Supplied by the customer"); break;
    case OriginKind::ZelvExample: parts.emplace_back("Zelv example (unofficial: check the source)"); break;
  }
  // Trimmed before the test, so a source of blanks adds no part and leaves no stray separator.
  if (auto source = text::trim_white_space(origin.source); !source.empty()) parts.emplace_back(source);
  if (auto checked = text::trim_white_space(origin.checked); !checked.empty())
    parts.push_back(fmt::format("checked {}", checked));
  if (origin.changed_by_you) {
    std::string changed = "changed by you";
    // The bracket holds what is known: day and revision, either one alone, or no bracket at all.
    const bool day = !origin.changed_on.empty();
    if (day && origin.based_on_revision)
      changed += fmt::format(" ({}, from revision {})", origin.changed_on, *origin.based_on_revision);
    else if (day)
      changed += fmt::format(" ({})", origin.changed_on);
    else if (origin.based_on_revision)
      changed += fmt::format(" (from revision {})", *origin.based_on_revision);
    parts.push_back(std::move(changed));
  }
  return text::join(parts, " \u00B7 ");
}

// Both sides of a comparison get the same fixed values here, so equality is decided by the rest.
// Name and notes are kept, so a change in either still counts as a difference.
DeliverySpec without_bookkeeping(const DeliverySpec& spec) {
  DeliverySpec copy = spec;
  copy.revision = 0;
  copy.zelvspec = 0;
  copy.origin.reset();
  copy.id.clear();
  copy.changelog.clear();
  return copy;
}

std::vector<std::string> audiobook_problems(const audiobook::AudiobookRules& r) {
  std::vector<std::string> out;
  // The loop goes over pointers to optionals: `*level` asks whether a limit is set, `**level` is
  // its number. Four bad levels still give one sentence.
  for (const auto* level : {&r.rms_min_db, &r.rms_max_db, &r.peak_max_db, &r.noise_floor_max_db}) {
    if (*level && !within(**level, -120, 0)) {
      out.emplace_back("Audiobook levels must be between -120 and 0 dB.");
      break;
    }
  }
  if (r.rms_min_db && r.rms_max_db && *r.rms_max_db < *r.rms_min_db)
    out.emplace_back("The RMS range's lowest is above its highest.");
  // Pairs each range with the words its messages use, so a further range needs only a row here.
  const std::pair<const std::optional<audiobook::SecsRange>*, std::string_view> ranges[] = {
      {&r.head_room_tone, "head room tone"},
      {&r.tail_room_tone, "tail room tone"},
      {&r.retail_sample, "retail sample length"}};
  for (const auto& [range, name] : ranges) {
    if (!*range) continue;
    const auto& [min, max] = **range;
    // Either end below zero gives this one sentence. The order test after it is separate, so -1 to
    // -2 is reported as negative and as crossed.
    if ((min && *min < 0) || (max && *max < 0)) out.push_back(fmt::format("The {} can't be negative.", name));
    if (min && max && *min > *max)
      out.push_back(fmt::format("The {}'s shortest is above its longest.", name));
  }
  if (r.max_pause_secs && !within(*r.max_pause_secs, 0, 600))
    out.emplace_back("The longest pause must be between 0 and 600 seconds.");
  if (r.mp3_min_kbps && (*r.mp3_min_kbps < 8 || *r.mp3_min_kbps > 320))
    out.emplace_back("The MP3 bit rate must be between 8 and 320 kbps.");
  for (const auto* cap : {&r.max_file_secs, &r.max_file_mb, &r.max_book_mb}) {
    // Written as not above zero instead of as zero or less, so that a NaN is refused too.
    if (*cap && !(**cap > 0)) {
      out.emplace_back("File length and size caps must be above zero.");
      break;
    }
  }
  if (r.max_rms_spread_db && !within(*r.max_rms_spread_db, 0, 40))
    out.emplace_back("The level spread between files must be between 0 and 40 dB.");
  return out;
}

}  // namespace quor_core::delivery::spec

/*
 * Ties the specification's records and enums to their JSON form. The pointer parameter of each
 * overload is unnamed and serves only to select the table by type; the table itself is a local
 * static, built on the first call and shared by later ones. The order of the field calls is both
 * the written key order and the place of each value in the array form. to_pretty sends a whole
 * DeliverySpec through these tables, so a change to a key, its order or its omission changes the
 * text that receipts keep a digest of.
 */
#include "quor-core/delivery/spec/spec.hpp"

#include <utility>

#include "quor-core/json/record.hpp"

namespace quor_core::delivery::spec {

// No list has an omit call, so an empty one is written as [] and both sides of a comparison hold
// the key. A list going from [48000] to [] then reads as no longer checked.
const json::Table& json_table(const AudioRules*) {
  // clang-format off
  static const json::Record<AudioRules> t = json::record<AudioRules>("AudioRules")
      .field<&AudioRules::sample_rates>("sampleRates").defaulted()
      .field<&AudioRules::bit_depths>("bitDepths").defaulted()
      .field<&AudioRules::formats>("formats").defaulted()
      .field<&AudioRules::channels>("channels").defaulted();
  // clang-format on
  return t;
}

// A naming block without a pattern fails to read, so a missing key can't turn into an empty
// pattern.
const json::Table& json_table(const NamingRule*) {
  // clang-format off
  static const json::Record<NamingRule> t = json::record<NamingRule>("NamingRule")
      .field<&NamingRule::pattern>("pattern")
      .field<&NamingRule::include_stems>("includeStems").defaulted();
  // clang-format on
  return t;
}

const json::Enum& json_enum(const LevelScope*) {
  // The words stand in the order of the enumerators, Mixes then All; reordering one list without
  // the other would swap their meanings.
  static const json::Enum e("LevelScope", {"mixes", "all"});
  return e;
}

const json::Enum& json_enum(const AppliesTo*) {
  // All comes first here, unlike in LevelScope, so the same word has a different position in the
  // two enums and their lists can't be exchanged.
  static const json::Enum e("AppliesTo", {"all", "mixes", "stems"});
  return e;
}

// The two targets have no default on reading: a block that leaves one out fails instead of being
// measured against the 0 held by the struct.
const json::Table& json_table(const LoudnessRule*) {
  // In the array form every value but the two targets may run out, "preset" included; it still
  // holds its place before them.
  using L = LoudnessRule;
  // clang-format off
  static const json::Record<L> t = json::record<L>("LoudnessRule")
      .field<&L::preset>("preset").array_defaulted()
      .field<&L::target_lufs>("targetLufs")
      .field<&L::tolerance_lu>("toleranceLu")
      .field<&L::applies_to>("appliesTo").defaulted()
      .field<&L::dialogue_gated>("dialogueGated").defaulted().omit_when_false()
      .field<&L::max_short_term_lufs>("maxShortTermLufs").array_defaulted().omit_when_absent()
      .field<&L::max_range_lu>("maxRangeLu").array_defaulted().omit_when_absent()
      .field<&L::min_range_lu>("minRangeLu").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

// Since a tolerance of 0 isn't written, giving 0 and leaving the key out produce the same text and
// no change line between revisions.
const json::Table& json_table(const TruePeakRule*) {
  // omit_when_zero compares with 0.0, so -0.0 is left out too and a NaN is written (as null).
  // clang-format off
  static const json::Record<TruePeakRule> t = json::record<TruePeakRule>("TruePeakRule")
      .field<&TruePeakRule::max_dbtp>("maxDbtp")
      .field<&TruePeakRule::tolerance_db>("toleranceDb").defaulted().omit_when_zero()
      .field<&TruePeakRule::applies_to>("appliesTo").defaulted();
  // clang-format on
  return t;
}

// Switched-off checks take two forms: a flag is written as false, a limit is left out. A limit of
// 0 is present and therefore written. As "appliesTo" is always written and is text, adding even an
// otherwise empty block makes the change line "Quality checks, applies to: now all (wasn't
// checked)".
const json::Table& json_table(const QualityRules*) {
  using Q = QualityRules;
  // clang-format off
  static const json::Record<Q> t = json::record<Q>("QualityRules")
      .field<&Q::no_clipping>("noClipping").defaulted()
      .field<&Q::max_dc_offset_pct>("maxDcOffsetPct").array_defaulted().omit_when_absent()
      .field<&Q::no_silent_files>("noSilentFiles").defaulted()
      .field<&Q::min_headroom_db>("minHeadroomDb").array_defaulted().omit_when_absent()
      .field<&Q::no_limiting>("noLimiting").defaulted()
      .field<&Q::no_dual_mono>("noDualMono").defaulted()
      .field<&Q::min_correlation>("minCorrelation").array_defaulted().omit_when_absent()
      .field<&Q::applies_to>("appliesTo").defaulted();
  // clang-format on
  return t;
}

// The presence of the block is the rule itself: {} reads as a tolerance of 0 frames, while no
// block means that the starts aren't compared.
const json::Table& json_table(const StemsTogetherRule*) {
  // clang-format off
  static const json::Record<StemsTogetherRule> t = json::record<StemsTogetherRule>("StemsTogetherRule")
      .field<&StemsTogetherRule::tolerance_frames>("toleranceFrames").defaulted();
  // clang-format on
  return t;
}

// The limit is required, so {} is refused here, unlike for StemsTogetherRule.
const json::Table& json_table(const NullRule*) {
  // clang-format off
  static const json::Record<NullRule> t = json::record<NullRule>("NullRule")
      .field<&NullRule::max_residual_db>("maxResidualDb");
  // clang-format on
  return t;
}

const json::Enum& json_enum(const OriginKind*) {
  static const json::Enum e("OriginKind", {"official", "customer", "zelvExample"});
  return e;
}

// "basedOnRevision" is left out by absence, not by value, so a revision of 0 would still be
// written.
const json::Table& json_table(const Origin*) {
  // clang-format off
  static const json::Record<Origin> t = json::record<Origin>("Origin")
      .field<&Origin::kind>("kind")
      .field<&Origin::source>("source").defaulted()
      .field<&Origin::checked>("checked").defaulted()
      .field<&Origin::changed_by_you>("changedByYou").defaulted().omit_when_false()
      .field<&Origin::changed_on>("changedOn").defaulted().omit_when_empty()
      .field<&Origin::based_on_revision>("basedOnRevision").array_defaulted().omit_when_absent();
  // clang-format on
  return t;
}

// All four keys are written once the block exists. Adding an empty block still makes no change
// line, because its empty lists and false flags count as unchecked in rule_changes.
const json::Table& json_table(const MetadataRules*) {
  // clang-format off
  static const json::Record<MetadataRules> t = json::record<MetadataRules>("MetadataRules")
      .field<&MetadataRules::required>("required").defaulted()
      .field<&MetadataRules::required_on_stems>("requiredOnStems").defaulted()
      .field<&MetadataRules::valid_codes>("validCodes").defaulted()
      .field<&MetadataRules::same_across_versions>("sameAcrossVersions").defaulted();
  // clang-format on
  return t;
}

// Also used for the "log" entries of a revision gap, so a change here alters that record as well.
const json::Table& json_table(const SpecChange*) {
  // clang-format off
  static const json::Record<SpecChange> t = json::record<SpecChange>("SpecChange")
      .field<&SpecChange::revision>("revision")
      .field<&SpecChange::date>("date").defaulted()
      .field<&SpecChange::changes>("changes").defaulted();
  // clang-format on
  return t;
}

// A new key belongs at the end: in the array form values are known by position, and one put in the
// middle would shift those after it in arrays already written. A new optional block also needs
// omit_when_absent, or specifications without it would gain a null and their pretty text, with its
// digest, would change.
const json::Table& json_table(const DeliverySpec*) {
  // Only the marker and the name are required; in the array form every later value may run out,
  // the optional blocks included. The nine blocks and the two length limits are optional (null
  // reads as absent); every other key refuses null.
  using S = DeliverySpec;
  // clang-format off
  static const json::Record<S> t = json::record<S>("DeliverySpec")
      .field<&S::zelvspec>("zelvspec")
      .field<&S::name>("name")
      .field<&S::revision>("revision").defaulted()
      .field<&S::author>("author").defaulted()
      .field<&S::notes>("notes").defaulted()
      .field<&S::audio>("audio").defaulted()
      .field<&S::naming>("naming").array_defaulted()
      .field<&S::versions>("versions").defaulted()
      .field<&S::require_stems>("requireStems").defaulted()
      .field<&S::loudness>("loudness").array_defaulted()
      .field<&S::true_peak>("truePeak").array_defaulted()
      .field<&S::max_length_variance_secs>("maxLengthVarianceSecs").array_defaulted()
      .field<&S::max_length_variance_frames>("maxLengthVarianceFrames").array_defaulted().omit_when_absent()
      .field<&S::null_test>("nullTest").array_defaulted()
      .field<&S::quality>("quality").array_defaulted().omit_when_absent()
      .field<&S::stems_start_together>("stemsStartTogether").array_defaulted().omit_when_absent()
      .field<&S::severity>("severity").defaulted().omit_when_empty()
      .field<&S::origin>("origin").array_defaulted().omit_when_absent()
      .field<&S::audiobook>("audiobook").array_defaulted().omit_when_absent()
      .field<&S::metadata>("metadata").array_defaulted().omit_when_absent()
      .field<&S::id>("id").defaulted().omit_when_empty()
      .field<&S::changelog>("changelog").defaulted().omit_when_empty();
  // clang-format on
  return t;
}

std::string to_pretty(const DeliverySpec& spec) {
  // The layout is fixed here rather than passed in, since the digest in a receipt depends on the
  // exact bytes.
  json::Writer w(json::Layout::Pretty);
  json::write_to(w, spec);
  // The writer ends with this function, so its text can be moved out instead of copied.
  return std::move(w.text());
}

}  // namespace quor_core::delivery::spec

/*
 * Defines how rules, outcomes and single results are written as JSON. Each function builds its
 * description once, in a function-local static, and returns a reference to it that stays valid
 * until the program ends. The unnamed pointer parameter only picks the overload by type. The
 * result table names the keys of a record, and the two enum lists give the words its rule and
 * outcome fields use.
 */
#include "quor-core/delivery/rule.hpp"

#include "quor-core/json/record.hpp"

namespace quor_core::delivery {

// The names carry no values, so position alone ties each one to its rule, and the order must match
// the enumerators and the labels in results.cpp. For example, "silence" is at index 14 here, as
// "Silent or blank" is there. These are the stored spellings: changing one would affect data
// already written with it.
const json::Enum& json_enum(const Rule*) {
  static const json::Enum e("Rule", {"readable",
                                     "format",
                                     "sampleRate",
                                     "bitDepth",
                                     "channels",
                                     "naming",
                                     "loudness",
                                     "truePeak",
                                     "versions",
                                     "stems",
                                     "lengthVariance",
                                     "nullTest",
                                     "clipping",
                                     "dcOffset",
                                     "silence",
                                     "headroom",
                                     "limiting",
                                     "dualMono",
                                     "phase",
                                     "shortTermLoudness",
                                     "loudnessRange",
                                     "stemsTogether",
                                     "rms",
                                     "peakLevel",
                                     "noiseFloor",
                                     "digitalSilence",
                                     "roomTone",
                                     "pauses",
                                     "bitRate",
                                     "fileLength",
                                     "fileSize",
                                     "consistency",
                                     "credits",
                                     "retailSample",
                                     "chapterNumbering",
                                     "bookNaming",
                                     "metadataRequired",
                                     "metadataCodes",
                                     "metadataConsistent"});
  return e;
}

// Stored words, not the ones shown to people: "warn" is displayed as "Check" and "notChecked" as
// "Couldn't measure" by outcome_label.
const json::Enum& json_enum(const Outcome*) {
  static const json::Enum e("Outcome", {"pass", "fail", "warn", "notChecked"});
  return e;
}

// The three keys marked defaulted aren't among the required ones, so a record without severity,
// fix or spans can still be read.
const json::Table& json_table(const RuleResult*) {
  // Every key is written. The required keys are settled in table order, "track" (optional) in
  // between, so a missing one is reported as the first of rule..measured that is absent.
  // clang-format off
  static const json::Record<RuleResult> t = json::record<RuleResult>("RuleResult")
      .field<&RuleResult::rule>("rule")
      .field<&RuleResult::outcome>("outcome")
      .field<&RuleResult::subject>("subject")
      .field<&RuleResult::track>("track")
      .field<&RuleResult::expected>("expected")
      .field<&RuleResult::found>("found")
      .field<&RuleResult::evidence>("evidence")
      .field<&RuleResult::measured>("measured")
      .field<&RuleResult::severity>("severity").defaulted()
      .field<&RuleResult::fix>("fix").defaulted()
      .field<&RuleResult::spans>("spans").defaulted();
  // clang-format on
  return t;
}

}  // namespace quor_core::delivery

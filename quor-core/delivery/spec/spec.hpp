// The delivery specification: the rule set a delivery folder is checked against, and its one JSON
// form, shared by ".zelvspec" files, receipts, studio profiles, command arguments and results, and
// the value tree in which two revisions are compared.
//
// Every record here is declared with a field table, so the JSON layer reads it from text (a
// receipt's "spec"), from a parsed value (a command argument, a specification file, a profile's
// "specs") and from buffered content (the watch-folder options), and writes it compact, pretty or
// as a value tree, all with the same keys, defaults and omissions:
//
//   auto spec = json::read_value<DeliverySpec>(*args.find("spec"));   // json::Expected<DeliverySpec>
//   std::string text = to_pretty(*spec);                               // the stable pretty bytes
//   auto tree = json::to_value(*spec);                                 // keys in byte order
//
// Reading accepts each record as an object or as an array of its values in key order; unknown keys
// are skipped; a key given twice in text fails. Only the zelvspec marker and the name are required
// at the top. The readers give the marker no meaning. The file form (the format number written
// into a ".zelvspec" file, its trailing newline, the loader's check of the marker and its refusal
// of a top-level array) and the checks of a specification's content belong to the delivery rules,
// which build on `to_pretty` and `json::read_value` here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/delivery/audiobook/audiobook.hpp"
#include "quor-core/delivery/rule.hpp"
#include "quor-core/delivery/spec/spec_words.hpp"
#include "quor-core/delivery/versions/versions.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::delivery::spec {

// The sample rates, bit depths, file formats and channel counts a delivered file may have; an
// empty list places no requirement. Always present in a specification; all four lists are always
// written, [] when empty; null for the block or a list is refused.
struct AudioRules {
  std::vector<std::uint32_t> sample_rates;  // Hz
  std::vector<std::uint16_t> bit_depths;
  std::vector<FileFormat> formats;
  std::vector<std::uint16_t> channels;
  friend bool operator==(const AudioRules&, const AudioRules&) = default;
};
QUOR_JSON_RECORD(AudioRules);

// The file-name pattern delivered names are checked against; "pattern" is required.
struct NamingRule {
  std::string pattern;
  bool include_stems = false;  // stems are held to the pattern too
  friend bool operator==(const NamingRule&, const NamingRule&) = default;
};
QUOR_JSON_RECORD(NamingRule);

// Which files the loudness and true-peak rules measure: "mixes" (the default), "all".
enum class LevelScope : std::uint8_t { Mixes, All };
QUOR_JSON_ENUM(LevelScope);

// Which files the quality checks cover: "all" (the default), "mixes", "stems".
enum class AppliesTo : std::uint8_t { All, Mixes, Stems };
QUOR_JSON_ENUM(AppliesTo);

// "preset" is always written (null when none); "targetLufs" and "toleranceLu" are required, also
// in the array form, where "preset" must stand in its place; "dialogueGated" is written only when
// true and the three limits only when present.
struct LoudnessRule {
  std::optional<std::string> preset;  // a loudness preset id; not checked here
  double target_lufs = 0;
  double tolerance_lu = 0;
  LevelScope applies_to = LevelScope::Mixes;
  bool dialogue_gated = false;
  std::optional<double> max_short_term_lufs;
  std::optional<double> max_range_lu;
  std::optional<double> min_range_lu;
  friend bool operator==(const LoudnessRule&, const LoudnessRule&) = default;
};
QUOR_JSON_RECORD(LoudnessRule);

// "toleranceDb" is left out when it is 0 (or -0); a missing one is 0, null is refused.
struct TruePeakRule {
  double max_dbtp = 0;
  double tolerance_db = 0;
  LevelScope applies_to = LevelScope::Mixes;
  friend bool operator==(const TruePeakRule&, const TruePeakRule&) = default;
};
QUOR_JSON_RECORD(TruePeakRule);

// Every key may be missing ({} is every check off for all files). The four flags and "appliesTo"
// are always written, the three limits only when present.
struct QualityRules {
  bool no_clipping = false;
  std::optional<double> max_dc_offset_pct;
  bool no_silent_files = false;
  std::optional<double> min_headroom_db;
  bool no_limiting = false;
  bool no_dual_mono = false;
  std::optional<double> min_correlation;
  AppliesTo applies_to = AppliesTo::All;
  friend bool operator==(const QualityRules&, const QualityRules&) = default;
};
QUOR_JSON_RECORD(QualityRules);

struct StemsTogetherRule {
  std::uint64_t tolerance_frames = 0;  // how far apart the stems' starts may lie
  friend bool operator==(const StemsTogetherRule&, const StemsTogetherRule&) = default;
};
QUOR_JSON_RECORD(StemsTogetherRule);

struct NullRule {
  double max_residual_db = 0;  // required
  friend bool operator==(const NullRule&, const NullRule&) = default;
};
QUOR_JSON_RECORD(NullRule);

// Whom a specification comes from: "official", "customer", "zelvExample".
enum class OriginKind : std::uint8_t { Official, Customer, ZelvExample };
QUOR_JSON_ENUM(OriginKind);

// Where a specification came from. "kind" is required; "source" and "checked" are always written;
// "changedByYou" only when true, "changedOn" only when not empty, "basedOnRevision" only when
// present. Nothing in an origin is ever written as null or false.
struct Origin {
  OriginKind kind = OriginKind::Official;
  std::string source;
  std::string checked;  // when the source was last checked, as text
  bool changed_by_you = false;
  std::string changed_on;
  std::optional<std::uint32_t> based_on_revision;
  friend bool operator==(const Origin&, const Origin&) = default;
};
QUOR_JSON_RECORD(Origin);

// Which tags delivered files must carry. Every key may be missing; all four are always written.
// The lists keep their order and repeats.
struct MetadataRules {
  std::vector<metadata::Field> required;
  bool required_on_stems = false;
  bool valid_codes = false;  // ISRC, ISWC and IPI codes must be well formed
  std::vector<metadata::Field> same_across_versions;
  friend bool operator==(const MetadataRules&, const MetadataRules&) = default;
};
QUOR_JSON_RECORD(MetadataRules);

// One revision's entry in a change log (also the "log" of a revision gap). "revision" is required;
// all three keys are always written.
struct SpecChange {
  std::uint32_t revision = 0;
  std::string date;
  std::vector<std::string> changes;
  friend bool operator==(const SpecChange&, const SpecChange&) = default;
};
QUOR_JSON_RECORD(SpecChange);

// For each rule, whether its failure must be fixed or only warns. Held and written in rule order;
// a rule given twice keeps the later severity; a key that is no rule word fails the read.
using SeverityMap = std::map<Rule, Severity>;

// Keys in written order: zelvspec, name, revision, author, notes, audio, naming, versions,
// requireStems, loudness, truePeak, maxLengthVarianceSecs, maxLengthVarianceFrames, nullTest,
// quality, stemsStartTogether, severity, origin, audiobook, metadata, id, changelog.
// Absent "naming", "loudness", "truePeak", "maxLengthVarianceSecs" and "nullTest" are written as
// null; absent "maxLengthVarianceFrames", "quality", "stemsStartTogether", "origin", "audiobook"
// and "metadata" are left out, as are an empty "severity", "id" and "changelog".
struct DeliverySpec {
  std::uint32_t zelvspec = 1;  // the document marker: a file's format number, kept as read
  std::string name;
  std::uint32_t revision = 1;
  std::string author;
  std::string notes;
  AudioRules audio;
  std::optional<NamingRule> naming;
  std::vector<versions::VersionKind> versions;
  bool require_stems = false;
  std::optional<LoudnessRule> loudness;
  std::optional<TruePeakRule> true_peak;
  std::optional<double> max_length_variance_secs;  // NaN or infinite is written as null
  std::optional<std::uint64_t> max_length_variance_frames;
  std::optional<NullRule> null_test;
  std::optional<QualityRules> quality;
  std::optional<StemsTogetherRule> stems_start_together;
  SeverityMap severity;
  std::optional<Origin> origin;
  std::optional<audiobook::AudiobookRules> audiobook;
  std::optional<MetadataRules> metadata;
  std::string id;
  std::vector<SpecChange> changelog;
  friend bool operator==(const DeliverySpec&, const DeliverySpec&) = default;
};
QUOR_JSON_RECORD(DeliverySpec);

// The pretty text of a specification (two-space indent, no trailing newline): the same record
// gives the same bytes every time, since receipts keep a digest of it. Writes `zelvspec` as held.
[[nodiscard]] std::string to_pretty(const DeliverySpec& spec);

}  // namespace quor_core::delivery::spec

// Embedding presets (named sets of fills, each filling one metadata field from a text template),
// the rights details typed by the user that fill the templates' placeholders, the rights
// paragraph made from them, and each file's link to its track (main mix, alternate or stem).
// Everything here is a pure function of its arguments.
//
//   auto meta2 = presets::apply(meta, presets::builtin()[1], rights);   // description + rights
//   presets::fill_template("{title} ({versionType})", meta, rights);      // none without a version
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/csv.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::metadata::presets {

// "ifEmpty" (set the field only when it holds nothing) or "addTo" (add to what it holds).
enum class FillMode : std::uint8_t { IfEmpty, AddTo };
QUOR_JSON_ENUM(FillMode);

// "field" and "template" required; "mode" is "ifEmpty" when missing (also from a two-value array).
struct Fill {
  Field field = Field::Title;
  std::string text;  // "template": may hold placeholders such as "{rights}"
  FillMode mode = FillMode::IfEmpty;
  friend bool operator==(const Fill&, const Fill&) = default;
};
QUOR_JSON_RECORD(Fill);

// Only "name" is required; the rest default to empty, no fills, not verified, no template.
struct EmbedPreset {
  std::string name;
  std::string notes;
  std::vector<Fill> fills;
  bool verified = false;
  std::optional<std::string> from_template;
  friend bool operator==(const EmbedPreset&, const EmbedPreset&) = default;
};
QUOR_JSON_RECORD(EmbedPreset);

// Every key is text and empty when missing; only read.
struct RightsInput {
  std::string owner;
  std::string year;
  std::string contact;
  std::string extra;
  friend bool operator==(const RightsInput&, const RightsInput&) = default;
};
QUOR_JSON_RECORD(RightsInput);

// A file's link to its track, as the spreadsheets write it ("Main", "Alternate" or "Stem").
using Link = csv::Link;

// The two built-in presets, "Zelv standard" and "Rights and contact in Comments", in that order.
[[nodiscard]] std::vector<EmbedPreset> builtin();

// `meta` with the preset's fills applied in order; every template is filled against `meta`
// itself, so one fill never sees another's result.
[[nodiscard]] FieldMap apply(const FieldMap& meta, const EmbedPreset& preset, const RightsInput& rights);

// The template with its placeholders ("{contact}", "{rights}", a field's JSON name in any ASCII
// case) filled and trimmed; none when a placeholder is unknown or blank, or nothing is left.
[[nodiscard]] std::optional<std::string> fill_template(std::string_view text, const FieldMap& meta,
                                                       const RightsInput& rights);

// Who wrote and published it, the ISWC and ISRC codes, the ℗ line and the extra sentence, as
// plain sentences joined by spaces; empty when there is nothing to say.
[[nodiscard]] std::string rights_text(const FieldMap& meta, const RightsInput& rights);

// One link per relative path ("/" between components), in the same order.
[[nodiscard]] std::vector<Link> links(const std::vector<std::string>& rel_paths);

}  // namespace quor_core::metadata::presets

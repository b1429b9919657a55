// Tag values with a structure of their own: lists (genres, moods, instruments, keywords), parties
// (composers and publishers with shares, PRO and IPI numbers), codes (ISRC, ISWC, IPI), the
// Explicit flag and the tempo; the canonical spellings of Vocals and Tempo feel; `clean`, the
// normalisation every tag map goes through, and the fields two maps differ in, which tell every
// format writer what to rewrite; and `validate`, which turns a tag map into plain sentences.
//
//   list_values("Rock; rock,  Pop ,,Jazz")        // {"Rock", "Pop", "Jazz"}
//   parse_parties("Jane Doe (PRS, IPI 00123456789) 50%; John Roe 50%")
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/base/text.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/metadata/tags.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::metadata {

// A problem found with one field's value, for the interface. Only written, compact:
// {"field": ..., "message": ...}.
struct Problem {
  Field field = Field::Title;
  std::string message;  // a sentence for the user
  friend bool operator==(const Problem&, const Problem&) = default;
};
QUOR_JSON_RECORD(Problem);

// One party of a composers or publishers text.
struct Party {
  std::optional<double> share;  // percent
  std::string name;             // never empty
  std::optional<std::string> pro;
  std::optional<std::string> ipi;  // upper-cased, as written otherwise
  friend bool operator==(const Party&, const Party&) = default;
};

// The values of a list text: split at commas, semicolons and NULs, trimmed, empty pieces and
// later repeats (ASCII case ignored) dropped.
[[nodiscard]] std::vector<std::string> list_values(std::string_view text);
// The parties of a text holding one per line or per semicolon: "Name [share%] [(PRO, IPI n)]".
[[nodiscard]] std::vector<Party> parse_parties(std::string_view text);
// The parties' names, in order.
[[nodiscard]] std::vector<std::string> party_names(std::string_view text);
// Yes (true), no (false), or not a flag.
[[nodiscard]] std::optional<bool> explicit_flag(std::string_view text);
// "Yes" or "No", reading the advisory numbers 0, 1, 2 and 4 too; none when unreadable.
[[nodiscard]] std::optional<std::string> explicit_value(std::string_view text);
// Only the ASCII letters and digits, upper-cased.
[[nodiscard]] std::string normalise_isrc(std::string_view text);
// The sentence saying why an IPI number is malformed; none when it is well-formed.
[[nodiscard]] std::optional<std::string> ipi_problem(std::string_view text);
// The problems of a (cleaned) tag map, in check order; empty when it is sound.
[[nodiscard]] std::vector<Problem> validate(const TagMap& meta);

// "Instrumental" or "With vocals" for the texts that mean them; none otherwise.
[[nodiscard]] std::optional<std::string> vocals_value(std::string_view text);
// "Slow", "Medium" or "Fast" for the texts that mean them; none otherwise.
[[nodiscard]] std::optional<std::string> tempo_feel_value(std::string_view text);

// The fields whose value in `wanted` differs from the one in `read`, both cleaned first: the
// fields a write adds, changes or removes.
[[nodiscard]] FieldSet changed_fields(const TagMap& read, const TagMap& wanted);

// Values trimmed, list fields re-joined with ", ", Vocals and Tempo feel spelled canonically when
// recognised, empty values left out. Applying it twice changes nothing more.
[[nodiscard]] TagMap clean(const TagMap& meta);

namespace internal {
// A decimal number as a standard floating-point parser reads it (sign, fraction, exponent,
// infinity and not-a-number spellings); none for anything else, trailing text included.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);
// `text` with every "," made ".", read by `parse_decimal`.
[[nodiscard]] std::optional<double> parse_decimal_comma(std::string_view text);
}  // namespace internal

}  // namespace quor_core::metadata

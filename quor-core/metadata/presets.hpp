// Embedding presets (named sets of fills, each filling one metadata field from a text template)
// and the rights details typed by the user that fill the templates' placeholders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor-core/json/fwd.hpp"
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

}  // namespace quor_core::metadata::presets

// The user's own tags learnt from a tagged catalogue: one small scorer per field value
// (`TagLayer`) and the model that holds them with the embedding's mean and scale (`OwnTags`),
// kept compact in "own-tags.json" and handed to the interface as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/json/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/model/metadata_field.hpp"

namespace quor_core::own_tags {

struct TagLayer {
  metadata::Field field = metadata::Field::Title;
  std::string value;           // the field value that is the tag
  std::uint64_t examples = 0;  // catalogue files that carry the tag
  std::uint64_t others = 0;    // catalogue files with another value of the field
  float held_out_right = 0;    // share right on files held out from learning, 0 to 1
  float held_out_found = 0;    // share of held-out files with the tag that the layer found
  float threshold = 0;         // lowest score at which the layer suggests its value
  std::optional<float> sure;   // lowest score at which a suggestion counts as sure
  bool used = false;
  std::optional<std::string> why_not;  // why the layer is not used
  std::vector<float> w;                // one weight per embedding value
  float b = 0;
  bool operator==(const TagLayer&) const = default;
};
QUOR_JSON_RECORD(TagLayer);

inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::size_t kEmbeddingSize = 512;

struct OwnTags {
  std::uint32_t format = kFormat;
  std::uint64_t learnt_at_unix = 0;
  std::string folder;  // the catalogue it was learnt from
  std::uint64_t files = 0;
  std::uint64_t corrections = 0;
  std::vector<float> mean;   // per embedding value
  std::vector<float> scale;  // per embedding value
  std::vector<TagLayer> tags;
  bool operator==(const OwnTags&) const = default;
};
QUOR_JSON_RECORD(OwnTags);

// The compact text of "own-tags.json". Refuses a model holding a number that isn't finite where
// null would not read back (the mean, the scale, a layer's scores, weights or bias): one such
// value would make the whole file unreadable.
[[nodiscard]] json::Expected<std::string> write_own_tags(const OwnTags& model);

// The model a file's text holds, when it reads and is one the suggestions can use: format 1 with
// a mean of 512 numbers. Anything else counts as no learnt model, without an error.
[[nodiscard]] std::optional<OwnTags> usable_own_tags(std::string_view text);

}  // namespace quor_core::own_tags

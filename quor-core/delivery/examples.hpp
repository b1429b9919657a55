// The built-in example specifications for common destinations (a production library, a sync
// package, TV ads, streaming services, broadcast loudness), each marked as an example with its
// source and the day it was checked, followed by the audiobook retailer examples.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor-core/delivery/spec.hpp"

namespace quor_core::delivery::spec {

// The day every example's source was last read.
inline constexpr std::string_view kExamplesChecked = "2026-10-18";

// The eleven examples in their fixed order, then the audiobook retailer examples; built afresh on
// every call.
[[nodiscard]] std::vector<DeliverySpec> builtin();

// An example with no rules yet: marker 5, revision 1, author "Zelv Audio", the note followed by the
// example warning, and an example origin with `source`.
[[nodiscard]] DeliverySpec example_spec(std::string name, std::string source, std::string note);

// 48 kHz WAV with the given bit depths and channel counts.
[[nodiscard]] AudioRules audio_rule_48k(std::vector<std::uint16_t> bit_depths,
                                        std::vector<std::uint16_t> channels);

namespace internal {

// One shipped example as its document: its file name in `delivery/example_specs/` and its bytes.
struct ExampleDocument {
  std::string_view file;
  std::string_view text;
};

// The documents in file-name order, compiled in at build time.
[[nodiscard]] std::span<const ExampleDocument> example_documents() noexcept;

}  // namespace internal

}  // namespace quor_core::delivery::spec

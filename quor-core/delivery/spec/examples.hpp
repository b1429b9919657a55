// The built-in example specifications for common destinations (a production library, a sync
// package, TV ads, streaming services, broadcast loudness), each marked as an example with its
// source and the day it was checked, followed by the audiobook retailer examples. Each is an
// ordinary ".zelvspec" document in `delivery/spec/example_specs/`, compiled into the program at build
// time and read with the document reader; their order is that of the file names.
//
//   for (const auto& s : spec::builtin()) list.push_back(s.name);
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "quor-core/delivery/spec/spec.hpp"

namespace quor_core::delivery::spec {

// The eleven examples in their fixed order, then the audiobook retailer examples; a fresh copy on
// every call.
[[nodiscard]] std::vector<DeliverySpec> builtin();

namespace internal {

// One shipped example as its document: its file name in `delivery/spec/example_specs/` and its bytes.
struct ExampleDocument {
  std::string_view file;
  std::string_view text;
};

// The documents in file-name order, compiled in at build time.
[[nodiscard]] std::span<const ExampleDocument> example_documents() noexcept;

}  // namespace internal

}  // namespace quor_core::delivery::spec

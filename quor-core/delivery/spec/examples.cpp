#include "quor-core/delivery/spec/examples.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quor-core/delivery/spec/spec_file.hpp"

namespace quor_core::delivery::spec {

namespace {

// The documents, read once. They are part of the program and a test reads every one of them, so
// one that does not read is a fault of the build, never of anything the user did.
const std::vector<DeliverySpec>& read_examples() {
  static const std::vector<DeliverySpec> examples = [] {
    std::vector<DeliverySpec> out;
    for (const auto& document : internal::example_documents()) {
      auto spec = parse(document.text);
      if (!spec) {
        std::fprintf(stderr, "Internal error: the example %.*s does not read: %s\n",
                     static_cast<int>(document.file.size()), document.file.data(),
                     spec.error().display().c_str());
        std::abort();
      }
      out.push_back(std::move(*spec));
    }
    return out;
  }();
  return examples;
}

}  // namespace

std::vector<DeliverySpec> builtin() { return read_examples(); }

}  // namespace quor_core::delivery::spec

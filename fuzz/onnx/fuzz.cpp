// The model files' own reader: the declared inputs and outputs of ONNX bytes. Whatever the bytes,
// a graph that reads has inputs and outputs, each dimension a size or open (-1), and a shape
// only where the file declares one.
#include "fuzz/common.hpp"
#include "quor-core/analysis/onnx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto graph = quor_core::onnx::read_graph(fuzz::bytes(data, size));
  if (!graph) return 0;
  FUZZ_CHECK(!graph->inputs.empty() && !graph->outputs.empty(), "a graph read without inputs or outputs");
  for (const auto* list : {&graph->inputs, &graph->outputs})
    for (const auto& d : *list) {
      FUZZ_CHECK(d.name.size() <= size, "a name longer than the file");
      FUZZ_CHECK(d.shape_known || d.shape.empty(), "dimensions without a declared shape");
      for (const auto dim : d.shape) FUZZ_CHECK(dim >= -1, "a dimension below -1");
    }
  return 0;
}

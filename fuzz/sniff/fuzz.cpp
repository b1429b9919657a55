// Sniffing: the container named by a file's first bytes, from memory and from a file. Without an
// ID3 tag in front (where the file reader looks behind it) both must name the same container.
#include "fuzz/common.hpp"
#include "quor-core/audio/sniff.hpp"

using namespace quor_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto from_bytes = sniff::sniff_bytes(fuzz::bytes(data, size));
  const auto path = fuzz::write_input(data, size);
  auto from_file = sniff::sniff_path(path);
  FUZZ_CHECK(from_file.has_value(), "a readable file fails to sniff");
  if (!fuzz::text(data, size).starts_with("ID3")) {
    FUZZ_CHECK(*from_file == from_bytes, "the file and its bytes sniff differently");
  }
  return 0;
}

// Sniffing: the container named by the first bytes alone, and by the whole file (which looks
// behind an ID3 tag), both in memory. Without an ID3 tag in front both must name the same
// container.
#include "fuzz/common.hpp"
#include "quor-core/audio/sniff.hpp"

using namespace quor_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  const auto from_prefix = sniff::sniff_bytes(input);
  auto from_whole = sniff::sniff_source(bytes::Source::over(input));
  FUZZ_CHECK(from_whole.has_value(), "bytes in memory fail to sniff");
  if (!fuzz::text(data, size).starts_with("ID3")) {
    FUZZ_CHECK(*from_whole == from_prefix, "the whole bytes and their first bytes sniff differently");
  }
  return 0;
}

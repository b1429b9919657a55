// Receipt loading, from a file as someone else's folder would hold it: what loads writes back
// to a receipt file that loads to the same text.
#include "fuzz/common.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"

using namespace quor_core::delivery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz::write_input(data, size, "input.zelvcheck");
  auto loaded = receipt::load(path);
  auto parsed = receipt::parse(fuzz::text(data, size));
  FUZZ_CHECK(loaded.has_value() == parsed.has_value(), "loading and parsing the same text disagree");
  if (!loaded) return 0;
  const std::string written = receipt::write(*loaded);
  auto back = receipt::parse(written);
  FUZZ_CHECK(back.has_value(), "a written receipt doesn't read back");
  FUZZ_CHECK(receipt::write(*back) == written, "a receipt read back writes other text");
  return 0;
}

// Receipt parsing, of text as someone else's folder would hold it: what parses writes back to a
// receipt text that parses to the same text. Loading a file is a capped whole read followed by
// this same parse, so the file adds nothing here.
#include "fuzz/common.hpp"
#include "quor-core/delivery/receipts/receipt.hpp"

using namespace quor_core::delivery;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = receipt::parse(fuzz::text(data, size));
  if (!parsed) return 0;
  const std::string written = receipt::write(*parsed);
  auto back = receipt::parse(written);
  FUZZ_CHECK(back.has_value(), "a written receipt doesn't read back");
  FUZZ_CHECK(receipt::write(*back) == written, "a receipt read back writes other text");
  return 0;
}

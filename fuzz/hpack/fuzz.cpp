// Header block decoding: several blocks, one after another, on one connection's dynamic table
// (each block prefixed by its 16-bit big-endian length; what follows the last whole block is one
// more block). The table stays within its maximum, its size is the sum of its entries, and index
// 62 names the newest entry.
#include "fuzz/common.hpp"
#include "quor-core/protools/hpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quor_core::ptsl::grpc::HeaderTable table;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    std::size_t length = rest.size();
    if (rest.size() >= 2) {
      length = std::min<std::size_t>((std::size_t{rest[0]} << 8) | rest[1], rest.size() - 2);
      rest = rest.subspan(2);
    }
    (void)quor_core::ptsl::grpc::decode_block(table, rest.first(length));
    rest = rest.subspan(length);

    std::uint64_t sum = 0;
    for (const auto& [name, value] : table.entries) sum += name.size() + value.size() + 32;
    FUZZ_CHECK(sum == table.size, "the table's size is not the sum of its entries");
    FUZZ_CHECK(table.size <= table.max, "the table outgrew its maximum");
    FUZZ_CHECK(table.max <= 4096, "the table's maximum passed what was allowed");
    if (!table.entries.empty()) {
      auto newest = quor_core::ptsl::grpc::table_entry(table, 62);
      FUZZ_CHECK(newest && *newest == table.entries.front(), "index 62 is not the newest entry");
    }
  }
  return 0;
}

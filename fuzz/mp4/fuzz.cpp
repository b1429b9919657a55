// Tags of MP4 audio, read and retagged in memory: bytes whose tags read retag to themselves with
// the tags they hold, and a copy given a new title reads back with it.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/mp4.hpp"

using namespace quor_core::metadata;
using Bytes = std::span<const std::byte>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::retag(
      fuzz::bytes(data, size), [](Bytes b) { return mp4::read(b); },
      [](Bytes b, const TagMap& m) { return mp4::write(b, m); });
  return 0;
}

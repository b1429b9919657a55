// Tags of MP4 audio: a file whose tags read and that retags reads back its new title.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/mp4.hpp"

using namespace quor_core::metadata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::retag(fuzz::write_input(data, size, "input.m4a"), mp4::read, mp4::write);
  return 0;
}

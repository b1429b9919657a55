// Tags in chunked sound files: WAV (RF64, BW64) and AIFF (AIFF-C), by their form magic, all in
// memory. Bytes whose tags read retag to themselves with the tags they hold, and a copy given a
// new title reads back with it; a loudness write into the bext chunk that succeeds leaves bytes
// whose tags still read.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/riff.hpp"

using namespace quor_core::metadata;
using Bytes = std::span<const std::byte>;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input = fuzz::bytes(data, size);
  if (fuzz::text(data, size).starts_with("FORM")) {
    fuzz::retag(
        input, [](Bytes b) { return riff::read_aiff(b); },
        [](Bytes b, const TagMap& m) { return riff::write_aiff(b, m); });
    return 0;
  }
  fuzz::retag(
      input, [](Bytes b) { return riff::read_wav(b); },
      [](Bytes b, const TagMap& m) { return riff::write_wav(b, m); });
  if (auto loud = riff::write_wav_loudness(input, {.value = -23.0,
                                                   .range = 4.5,
                                                   .max_true_peak = -1.0,
                                                   .max_momentary = -20.0,
                                                   .max_short_term = -21.0})) {
    FUZZ_CHECK(riff::read_wav(*loud).has_value(), "a file given a bext chunk doesn't read");
  }
  return 0;
}

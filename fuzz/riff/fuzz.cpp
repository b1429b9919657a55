// Tags in chunked sound files: WAV (RF64, BW64) and AIFF (AIFF-C), by their form magic. A file
// whose tags read and that retags reads back its new title; a loudness write into the bext chunk
// that succeeds leaves a file whose tags still read.
#include "fuzz/common.hpp"
#include "fuzz/retag.hpp"
#include "quor-core/metadata/formats/riff.hpp"

using namespace quor_core::metadata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (text.starts_with("FORM")) {
    fuzz::retag(fuzz::write_input(data, size, "input.aif"), riff::read_aiff, riff::write_aiff);
    return 0;
  }
  const auto path = fuzz::write_input(data, size, "input.wav");
  fuzz::retag(path, riff::read_wav, riff::write_wav);
  const auto output = fuzz::fresh_output("loudness.wav");
  if (riff::write_wav_loudness(path, output,
                               {.value = -23.0,
                                .range = 4.5,
                                .max_true_peak = -1.0,
                                .max_momentary = -20.0,
                                .max_short_term = -21.0})) {
    FUZZ_CHECK(riff::read_wav(output).has_value(), "a file given a bext chunk doesn't read");
  }
  return 0;
}

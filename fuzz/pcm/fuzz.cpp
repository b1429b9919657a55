// The PCM containers (WAV, RF64, BW64, Wave64, AIFF, AIFF-C), sniffed as the engine does and read
// in memory: a layout that reads must stay inside the file and hold whole frames, and the reader
// must stream exactly the frames the layout promises.
#include <cmath>
#include <vector>

#include "fuzz/common.hpp"
#include "quor-core/audio/pcm.hpp"
#include "quor-core/audio/sniff.hpp"

using namespace quor_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  const auto container = sniff::sniff_bytes(input);
  // Other containers, and bytes the sniffer can't name, end the run here, so the layout reader is
  // only asked about the six kinds listed.
  switch (container) {
    case model::Container::Wav:
    case model::Container::Rf64:
    case model::Container::Bw64:
    case model::Container::Wave64:
    case model::Container::Aiff:
    case model::Container::Aifc: break;
    default: return 0;
  }
  auto layout = pcm::read_layout(bytes::Source::over(input), container);
  if (!layout) return 0;
  // Bytes in one frame across all channels: 2 channels of 3 bytes give 6. The check below rules
  // out zero before this divides data_len.
  const std::uint64_t frame = std::uint64_t{layout->channels} * layout->bytes_per_sample;
  FUZZ_CHECK(layout->channels > 0 && layout->sample_rate > 0 && layout->bytes_per_sample > 0,
             "a layout with no channels, rate or sample size");
  FUZZ_CHECK(layout->bits_per_sample <= 8u * layout->bytes_per_sample, "more bits than the sample holds");
  // The offset is compared first so that the subtraction can't wrap; adding offset and length
  // instead could wrap on a huge length and pass.
  FUZZ_CHECK(layout->data_offset <= size && layout->data_len <= size - layout->data_offset,
             "a layout runs past the end of the file");
  FUZZ_CHECK(layout->data_len % frame == 0, "a layout that doesn't hold whole frames");

  auto reader = pcm::PcmReader::open(bytes::Source::over(input), *layout);
  FUZZ_CHECK(reader.has_value(), "a file with a layout doesn't open");
  const bool is_float =
      layout->encoding == pcm::SampleEncoding::FloatLe || layout->encoding == pcm::SampleEncoding::FloatBe;
  std::vector<float> block;
  std::uint64_t frames = 0;
  while (true) {
    auto got = reader->next_block(block);
    FUZZ_CHECK(got.has_value(), "reading the promised audio fails");
    if (*got == 0) break;
    // The block may be longer than the frames it reports, so only the first *got * channels
    // samples are looked at.
    FUZZ_CHECK(block.size() >= *got * layout->channels, "a block shorter than its frame count");
    // Float files can hold any bit pattern, not-a-number and values beyond 1 included, so only
    // integer encodings are held to the range.
    if (!is_float) {
      for (std::size_t i = 0; i < *got * layout->channels; ++i) {
        FUZZ_CHECK(std::isfinite(block[i]) && std::fabs(block[i]) <= 1.0f, "an integer sample out of range");
      }
    }
    frames += *got;
    // Checked on each pass, so a reader that never reports the end is stopped too: with 6-byte
    // frames and 600 bytes, frame 101 makes 606 and fails.
    FUZZ_CHECK(frames * frame <= layout->data_len, "the reader gives more than the layout holds");
  }
  FUZZ_CHECK(frames * frame == layout->data_len, "the reader gives fewer frames than the layout holds");
  return 0;
}

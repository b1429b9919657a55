// Compressed audio through the decoder library (FLAC, MPEG audio, AAC in ADTS or MP4, Ogg),
// sniffed as the engine does, and decoded for at most a few hundred blocks so that a small input
// claiming hours of audio stays quick. Whatever opens has a sane rate and channel count, and every
// block holds whole frames of that many channels.
#include <vector>

#include "fuzz/common.hpp"
#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"
#include "quor-core/base/byte_source.hpp"

using namespace quor_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto container = sniff::sniff_bytes(fuzz::bytes(data, size));
  switch (container) {
    case model::Container::Flac:
    case model::Container::Mp3:
    case model::Container::Mp4:
    case model::Container::Adts:
    case model::Container::Ogg: break;
    default: return 0;
  }
  auto opened = probe::open_source(bytes::Source::over(fuzz::bytes(data, size)), container);
  if (!opened) return 0;
  // A stream whose header names no channel count says 0 until its first block.
  FUZZ_CHECK(opened->source->channels() <= 64, "an opened file with an implausible channel count");
  const auto rate = opened->info.sample_rate;
  FUZZ_CHECK(!rate || (*rate >= 1 && *rate <= 768000), "an opened file with an implausible rate");
  std::vector<float> block;
  for (int i = 0; i < 300; ++i) {
    auto frames = opened->source->next_block(block);
    if (!frames || *frames == 0) break;
    // The decoder may change its channel count part-way; channels() follows the latest block.
    const auto channels = opened->source->channels();
    FUZZ_CHECK(channels >= 1 && block.size() == *frames * channels, "a block that isn't whole frames");
  }
  return 0;
}

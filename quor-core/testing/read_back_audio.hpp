// A sound file a test wrote, read back through the engine's own reader, for tests alone.
// Header-only.
//
//   const auto mix = read_back::audio(dir / "Mix.wav");
//   EXPECT_EQ(mix.rate, 48000u);   // samples interleaved, mix.channels to a frame
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quor-core/audio/probe.hpp"
#include "quor-core/audio/sniff.hpp"

namespace quor_core::read_back {

struct Audio {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved
};

// Every sample of the file as its container says to read it; empty (rate and channels 0) when it
// can't be identified or opened, and cut short where a read fails.
[[nodiscard]] inline Audio audio(const std::filesystem::path& path) {
  Audio out;
  auto container = sniff::sniff_path(path);
  if (!container) return out;
  auto opened = probe::open_source(path, *container);
  if (!opened) return out;
  out.rate = opened->info.sample_rate.value_or(0);
  out.channels = opened->info.channels.value_or(0);
  std::vector<float> block;
  while (true) {
    auto got = opened->source->next_block(block);
    if (!got || *got == 0 || block.empty()) break;
    out.samples.insert(out.samples.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace quor_core::read_back

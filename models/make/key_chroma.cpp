// Prints the engine's pitch salience of raw mono 32-bit float files, for fitting the key model:
// one line per file, the file's tuning offset followed by the 660 salience values of the whole
// file. A development tool; it is built with the program but not installed.
//
//   zelv-key-chroma RATE FILE.f32...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include "quor-core/analysis/chroma.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zelv-key-chroma RATE FILE.f32...\n");
    return 2;
  }
  const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "can't read %s\n", argv[i]);
      return 1;
    }
    quor_core::chroma::ChromaAccumulator acc(rate);
    float sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) acc.push(sample);
    const quor_core::chroma::Reading reading = std::move(acc).finish();
    std::printf("%.9g", reading.tuning_offset());
    for (double v : reading.salience) std::printf(" %.9g", v);
    std::printf("\n");
  }
  return 0;
}

// The interface of an opened audio stream: blocks of interleaved 32-bit float samples at full
// scale ±1.0, pulled until a block of 0 frames. Implemented by the PCM reader and by the
// compressed reader; owned by one caller and used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quor-core/base/error.hpp"

namespace quor_core::probe {

class SampleSource {
 public:
  virtual ~SampleSource() = default;

  // The number of interleaved channels in the blocks. A compressed source follows its last
  // decoded block, and says 0 before the first one when the container didn't state it.
  [[nodiscard]] virtual std::size_t channels() const = 0;

  // Empties `out` and fills it with the next block; returns its frames, 0 at the end. After an
  // error the source should not be read again.
  [[nodiscard]] virtual Result<std::size_t> next_block(std::vector<float>& out) = 0;

  // How many compressed packets were left out because they could not be decoded.
  [[nodiscard]] virtual std::uint64_t skipped_packets() const = 0;

  // Moves past up to `frames` frames without reading them, where the source can do that exactly,
  // so that playing from deep into a long file doesn't read all that comes before. Returns the
  // frames passed: 0 when the source can't (they are then read and dropped by the caller), fewer
  // when the audio ends first.
  [[nodiscard]] virtual std::uint64_t pass_over(std::uint64_t frames) {
    (void)frames;
    return 0;
  }
};

}  // namespace quor_core::probe

// MIDI files from their bytes: whatever the bytes, the reader either refuses with a sentence or
// gives notes that are well formed (positive lengths, keys, velocities and channels in range,
// sorted, inside the file's length).
#include "fuzz/common.hpp"
#include "quor-core/session/midi.hpp"

using namespace quor_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = midi::parse(fuzz::bytes(data, size));
  if (!file) {
    FUZZ_CHECK(!file.error().display().empty(), "a refusal without a sentence");
    return 0;
  }
  FUZZ_CHECK(file->length_beats >= 4, "a file shorter than one bar");
  const midi::Note* before = nullptr;
  for (const auto& n : file->notes) {
    FUZZ_CHECK(n.length > 0, "a note without length");
    FUZZ_CHECK(n.key <= 127 && n.channel <= 15, "a key or channel out of range");
    FUZZ_CHECK(n.velocity >= 1 && n.velocity <= 127, "a velocity out of range");
    FUZZ_CHECK(n.start + n.length <= file->length_beats, "a note past the file's length");
    FUZZ_CHECK(before == nullptr || before->start <= n.start, "notes out of order");
    before = &n;
  }
  return 0;
}

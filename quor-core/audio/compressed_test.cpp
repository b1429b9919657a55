#include "quor-core/audio/compressed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::probe {
namespace {

namespace fs = std::filesystem;

// Sets the fault seam for one scope, and clears it however the scope ends.
class CompressedFault {
 public:
  explicit CompressedFault(void (*fault)()) { internal::fault_for_tests.store(fault); }
  ~CompressedFault() { internal::fault_for_tests.store(nullptr); }
  CompressedFault(const CompressedFault&) = delete;
  CompressedFault& operator=(const CompressedFault&) = delete;
};

void compressed_out_of_memory() { throw std::bad_alloc(); }
void compressed_library_failure() { throw std::runtime_error("inside the library"); }

// A short, sound FLAC file made by the reference encoder at `flac`; true when it was made.
bool make_compressed_flac_fixture(const fs::path& flac) {
  std::vector<float> samples(4410);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.06));
  const fs::path wav = flac.parent_path() / "tone.wav";
  wav_fixture::write_wav(wav, {.rate = 44100, .channels = 1, .bits = 16}, samples);
  return tools::run("flac", {"-s", "-f", wav.native(), "-o", flac.native()}).ok();
}

TEST(CompressedFailures, RunningOutOfMemoryIsNotCalledDamage) {
  QUOR_NEED_TOOLS("flac");
  temp_dir::TempDir tmp("compressed");
  const fs::path flac = tmp.path() / "tone.flac";
  ASSERT_TRUE(make_compressed_flac_fixture(flac));

  struct Case {
    void (*fault)();
    std::string expected;
  };
  const Case cases[] = {
      {compressed_out_of_memory, std::string(internal::kNoMemoryToOpen)},
      // Any other failure inside the library still reads as damage.
      {compressed_library_failure,
       "This file doesn't look like valid audio: its header is damaged, so it can't be read"},
  };
  for (const Case& c : cases) {
    CompressedFault fault(c.fault);
    auto opened = internal::open_compressed(flac, model::Container::Flac);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().display(), c.expected);
  }

  // The same file opens, and memory running out part-way says so too; the file itself is sound.
  auto opened = internal::open_compressed(flac, model::Container::Flac);
  ASSERT_TRUE(opened) << opened.error().display();
  std::vector<float> block;
  {
    CompressedFault fault(compressed_out_of_memory);
    auto got = opened->reader->next_block(block);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), internal::kNoMemoryToDecode);
  }
  auto got = opened->reader->next_block(block);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_GT(*got, 0u);
}

}  // namespace
}  // namespace quor_core::probe

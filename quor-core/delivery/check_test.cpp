// The check inside the engine: reference paths, stopping while files are read, and a root that
// isn't a folder. The walk, notes, limits and counts are tested through delivery_check.
#include "quor-core/delivery/check.hpp"

#include <atomic>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"
#include "quor-core/testing/wav_fixture.hpp"

// Formats are built with designated initializers naming only what a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quor_core::delivery {
namespace {

TEST(DeliveryCheck, ReferencePaths) {
  const std::pair<const char*, bool> cases[] = {
      {"Reference/mix.wav", true}, {"REFERENCE/a/b.wav", true},
      {"rEfErEnCe/x", true},       {"Mix/Reference/a.wav", false},
      {"References/a.wav", false}, {"Reference", false},
      {"Referenc/a.wav", false},   {"", false},
  };
  for (auto [path, expected] : cases) EXPECT_EQ(is_reference_path(path), expected) << path;
}

TEST(DeliveryCheck, StopsWhileReading) {
  temp_dir::TempDir dir("check");
  for (int i = 0; i < 12; ++i)
    wav_fixture::write_wav(dir.path() / fmt::format("{}.wav", i), {.rate = 48000, .channels = 1, .bits = 16},
                           wav_fixture::sine(48000, 1, 0.2, 440, 0.3));
  spec::DeliverySpec s;
  s.name = "S";
  s.audio.sample_rates = {48000};
  std::atomic<bool> cancel{false};
  auto r = check(
      dir.path(), s, [&](CheckProgress) { cancel = true; }, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Stopped before finishing. Nothing was changed.");

  std::atomic<bool> go{false};
  auto not_folder = check(
      dir.path() / "0.wav", s, [](CheckProgress) {}, go);
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().kind(), error::ErrorKind::NotAFolder);
}

}  // namespace
}  // namespace quor_core::delivery

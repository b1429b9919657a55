#include "quor-core/playback/clip_cache.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/wav_fixture.hpp"

namespace quor_core::layers {
namespace {

namespace wf = wav_fixture;

TEST(ClipCache, KeepsAClipUntilItsFileChanges) {
  temp_dir::TempDir dir("clips");
  const auto path = dir / "a.wav";
  wf::write_wav(path, {.rate = 1000, .channels = 2, .bits = 16}, wf::sine(1000, 2, 1.0, 50.0, 0.5));
  ClipCache cache;
  auto first = cache.get(path, 1000);
  ASSERT_TRUE(first);
  auto again = cache.get(dir.path().native() + "//a.wav", 1000);  // the same components
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  auto other_rate = cache.get(path, 2000);
  ASSERT_TRUE(other_rate);
  EXPECT_NE(first->get(), other_rate->get());
  EXPECT_EQ(cache.size(), 2u);

  // A new size makes a new key: decoded again, the old clip ages out later.
  wf::write_wav(path, {.rate = 1000, .channels = 2, .bits = 16}, wf::sine(1000, 2, 2.0, 50.0, 0.5));
  auto changed = cache.get(path, 1000);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)->frames(), 2000u);
  EXPECT_EQ(cache.size(), 3u);

  EXPECT_FALSE(cache.get(dir / "missing.wav", 1000));
  EXPECT_EQ(cache.size(), 3u);  // failures are not cached
}

TEST(ClipCache, PreloadDecodesAheadAndOutlivesItsCache) {
  temp_dir::TempDir dir("clips");
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir / fmt::format("s{}.wav", i));
    wf::write_wav(paths.back(), {.rate = 1000, .channels = 1, .bits = 16}, wf::sine(1000, 1, 0.5, 50.0, 0.5));
  }
  paths.push_back(dir / "missing.wav");  // skipped without a word
  ClipCache cache;
  cache.preload(paths, 1000);
  while (cache.size() < 3) std::this_thread::yield();
  EXPECT_EQ(cache.bytes(), 3u * 4 * 1000);
  // All at once, in order; a missing file fails the whole fetch, the first failure in order first.
  auto all = cache.get_all({paths[2], paths[0], paths[1]}, 1000);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0]->path, paths[2]);
  auto failed = cache.get_all({paths[0], dir / "gone1.wav", dir / "gone2.wav"}, 1000);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("gone1.wav"), std::string::npos) << failed.error().display();
  {
    ClipCache short_lived;
    short_lived.preload(paths, 1000);  // its thread keeps what it needs after the cache is gone
  }
}

}  // namespace
}  // namespace quor_core::layers

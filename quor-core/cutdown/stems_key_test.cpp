/*
 * Checks that the key holds still while the files do, and changes with the format, a stem's name
 * or a file's modification time. The stems are real files in a temporary directory, because the
 * key takes size and time from disk.
 */
#include "quor-core/cutdown/stems_key.hpp"

#include <chrono>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::cutdown::deliver {
namespace {

namespace fs = std::filesystem;

TEST(StemsDigest, NamesTheFilesAsTheyAreNow) {
  temp_dir::TempDir dir("cutdown-digest");
  const auto a = dir.write("a.wav", "aaaa");
  const auto b = dir.write("b.wav", "bbbb");
  const std::vector<std::pair<fs::path, std::string>> stems = {{a, "a"}, {b, "b"}};
  const std::string key = stems_digest(stems, 4);
  EXPECT_THAT(key, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(stems_digest(stems, 4), key);
  EXPECT_NE(stems_digest(stems, 2), key);
  EXPECT_NE(stems_digest(std::vector<std::pair<fs::path, std::string>>{{a, "a"}, {b, "B"}}, 4), key);
  // Setting the time forward leaves content and size alone, so nothing but the time can change the
  // key here.
  fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(3));
  EXPECT_NE(stems_digest(stems, 4), key) << "a touched stem is another key";
  const std::vector<std::pair<fs::path, std::string>> gone = {{dir / "missing.wav", "missing"}};
  EXPECT_THAT(stems_digest(gone, 4), ::testing::MatchesRegex("[0-9a-f]{32}"));
}

}  // namespace
}  // namespace quor_core::cutdown::deliver

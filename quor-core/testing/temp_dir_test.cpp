#include "quor-core/testing/temp_dir.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::temp_dir {
namespace {
namespace fs = std::filesystem;

TEST(TempDirTest, EachIsFreshAndGoesWithEverythingInIt) {
  fs::path first, second;
  {
    TempDir a("t");
    TempDir b("t");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_empty(a.path()));
    EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());

    const fs::path text = a.write("sub/x.txt", "abc");
    EXPECT_EQ(text, a / "sub" / "x.txt");
    EXPECT_EQ(fs::file_size(text), 3u);  // a text is written without its terminating NUL
    const std::vector<std::uint8_t> raw = {0, 1, 2, 3};
    EXPECT_EQ(fs::file_size(a.write("raw.bin", raw)), 4u);

    // A folder left read-only by the test is removed all the same.
    fs::create_directories(a / "locked" / "inner");
    a.write("locked/inner/y", "1");
    fs::permissions(a / "locked", fs::perms::owner_read | fs::perms::owner_exec);

    // A moved folder belongs to its new owner alone: the old one removes nothing.
    const fs::path b_path = b.path();
    TempDir moved(std::move(b));
    EXPECT_EQ(moved.path(), b_path);
    EXPECT_TRUE(b.path().empty());
    first = a.path();
    second = moved.path();
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
}  // namespace quor_core::temp_dir

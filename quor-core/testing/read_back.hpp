// What a test wrote, read back whole as text, for tests alone. Header-only.
//
//   EXPECT_EQ(read_back::text(dir / "notes.txt"), "Song\n");
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quor_core::read_back {

// Every byte of the file, as it is; empty when it can't be read.
[[nodiscard]] inline std::string text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quor_core::read_back

/*
 * Checks that positioned reads behave alike over a file on disk and over a view of memory, and
 * that failures carry the right kind, path and system number. One table of offsets and lengths
 * runs through both sources, each case first by the read that may fall short and then by the exact
 * one. The other tests try a path that is missing and a named pipe, inside a temporary folder.
 */
#include "quor-core/base/byte_source.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::bytes {
namespace {

std::string source_text(const std::vector<std::byte>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A file and the same bytes in memory must read alike, read for read.
TEST(ByteSource, FileAndMemoryReadAlike) {
  constexpr std::string_view kText = "0123456789abcdef";
  temp_dir::TempDir dir("source");
  const auto path = dir.path() / "sixteen";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened for reading.
  std::ofstream(path, std::ios::binary) << kText;
  auto file = Source::open(path);
  ASSERT_TRUE(file) << file.error().display();
  const auto memory = Source::over(std::as_bytes(std::span(kText.data(), kText.size())));
  EXPECT_EQ(file->path(), path);
  EXPECT_TRUE(memory.path().empty());

  // The cases sit around the end of the 16 bytes: at offset 14 a read of 4 gets only "ef", so the
  // exact read must fail, while a read of 0 bytes at offset 3 succeeds with nothing.
  struct Case {
    std::uint64_t offset;
    std::size_t length;
    std::string some;  // what read_some_at gives
    bool exact;        // whether read_at succeeds
  } cases[] = {
      {0, 4, "0123", true},
      {12, 4, "cdef", true},
      {14, 4, "ef", false},
      {16, 4, "", false},
      {1000, 1, "", false},
      {3, 0, "", true},
      {0, 16, std::string(kText), true},
  };
  for (const Source* source : {static_cast<const Source*>(&*file), &memory}) {
    SCOPED_TRACE(source == &memory ? "memory" : "file");
    EXPECT_EQ(source->size().value_or(0), 16u);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.offset);
      std::vector<std::byte> some(c.length);
      auto got = source->read_some_at(c.offset, some);
      ASSERT_TRUE(got);
      // Cuts off the zeros a short read left unfilled, which would otherwise enter the comparison.
      some.resize(*got);
      EXPECT_EQ(source_text(some), c.some);
      auto exact = source->read_at(c.offset, c.length);
      ASSERT_EQ(exact.has_value(), c.exact);
      if (c.exact) {
        EXPECT_EQ(source_text(*exact), c.some);
      } else {
        EXPECT_EQ(exact.error().kind(), error::ErrorKind::Io);
        // Over memory both sides are empty, so one check serves both sources.
        EXPECT_EQ(exact.error().path(), source->path());
        EXPECT_EQ(exact.error().io_source().message, "unexpected end of file");
      }
    }
  }

  // An offset no file can have is refused rather than wrapped into a negative one.
  std::array<std::byte, 1> one{};
  // All 64 bits set, which would be -1 as a signed offset.
  auto far = file->read_some_at(~std::uint64_t{0}, one);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().io_source().os_code, EINVAL);
}

TEST(ByteSource, OpeningWhatIsNotThereNamesThePath) {
  temp_dir::TempDir dir("source");
  auto missing = Source::open(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), dir.path() / "missing");
  EXPECT_EQ(missing.error().io_source().kind, error::IoKind::NotFound);
}

// A named pipe in a file's place opens without waiting for a writer, and its first read fails.
TEST(ByteSource, ANamedPipeNeverWaits) {
  temp_dir::TempDir dir("source");
  const auto pipe = dir.path() / "Mix.flac";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto source = Source::open(pipe);
  ASSERT_TRUE(source);
  auto read = source->read_at(0, 4);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().path(), pipe);
}

}  // namespace
}  // namespace quor_core::bytes

/*
 * Exercises the shared tag helpers on real files, with a new scratch path for each one so that no
 * test meets another's leftovers. The key and map tests need no files. The copy tests drive a
 * Reader into a Writer and compare what reached the disk, the Reader test replays seeks and reads
 * against known data, and the last two run `write_copy` and then count the folder's entries.
 * Counting is how they notice a temporary file left behind, so a new file in those folders changes
 * the expected number.
 */
#include "quor-core/metadata/tags.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata {
namespace {

using testing::bytes;
using testing::bytes_of;
using testing::scratch;
using testing::write_bytes;

TEST(FieldForKey, CanonicalKeysFirstThenAliasesAfterTrimAndUpperCase) {
  // An alias has to match as a whole: "tempo" is Bpm while "tempo feel" is TempoFeel, so a prefix
  // match would fail here.
  struct Case {
    const char* key;
    std::optional<Field> want;
  } cases[] = {
      {" catalogue number ", Field::CatalogueNumber},
      {"Catalog #", Field::CatalogueNumber},
      {"CATALOG  #", std::nullopt},
      {"Composer", Field::Composers},
      {"ZELV_COMPOSERS", Field::Composers},
      {"tempo", Field::Bpm},
      {"tempo feel", Field::TempoFeel},
      {"label", Field::Publishers},
      {"tkey", Field::Key},
      {"explicit", Field::Explicit},
      {"LYRICS", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(field_for_key(c.key), c.want) << c.key;
  // Each canonical key must lead back to its own field, which would break if two fields shared a
  // key.
  for (Field f : kAllFields) EXPECT_EQ(field_for_key(key(f)), f) << key(f);
}

TEST(InsertFirst, TrimsWhiteSpaceAndNulsAndKeepsTheFirstValue) {
  TagMap m;
  // The length 9 is passed because a plain literal would end at the first NUL. Trimming goes from
  // two spaces, NUL, "Rock", NUL, space to NUL, "Rock", NUL, and then to "Rock".
  insert_first(m, Field::Genre, std::string("  \0Rock\0 ", 9));
  EXPECT_EQ(m[Field::Genre], "Rock");
  insert_first(m, Field::Genre, "Pop");
  EXPECT_EQ(m[Field::Genre], "Rock");
  // Only a NUL remains after the first trim and nothing after the second, so the field must stay
  // absent rather than hold an empty text.
  insert_first(m, Field::Title, std::string(" \0 ", 3));
  EXPECT_FALSE(m.contains(Field::Title));
}

// Creates or empties the file and hands its descriptor to the Writer. The Writer buffers, so a
// test must flush before it reads the file back.
Result<Writer> open_writer(const std::filesystem::path& path) {
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  return Writer(std::move(fd), path);
}

TEST(Copies, CopyExactFailsWhenTheSourceEndsEarlyAfterWritingWhatWasThere) {
  const auto src = scratch("forty.bin"), dst = scratch("out.bin");
  write_bytes(src, std::vector<std::byte>(40, std::byte{7}));
  auto reader = Reader::open(src);
  ASSERT_TRUE(reader);
  auto writer = open_writer(dst);
  // Asks for 100 bytes of a 40-byte file: the call fails, yet the 40 bytes must already be with
  // the writer.
  auto copied = copy_exact(*reader, *writer, 100, src);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().display(), "This file doesn't look like valid audio: the file ended early");
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(bytes_of(dst).size(), 40u);

  // At the end already, copy_rest copies nothing.
  auto rest = copy_rest(*reader, *writer, src);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, 0u);
}

TEST(Copies, CopyRestStreamsMoreThanOneBuffer) {
  const auto src = scratch("big.bin"), dst = scratch("big-out.bin");
  std::vector<std::byte> data(20000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>(i * 31);
  write_bytes(src, data);
  auto reader = Reader::open(src);
  // Taking three bytes first makes the copy start in the middle of a buffer, so it must go on from
  // the reader's position and lose nothing already buffered.
  std::array<std::byte, 3> head{};
  ASSERT_TRUE(reader->read_exact(head));
  auto writer = open_writer(dst);
  EXPECT_EQ(copy_rest(*reader, *writer, src).value(), data.size() - 3);
  ASSERT_TRUE(writer->flush());
  EXPECT_EQ(bytes_of(dst), std::vector<std::byte>(data.begin() + 3, data.end()));
}

// Whatever a reader is asked for, in order or not, it gives the file's bytes there; and what it
// read in the file's order from the start, plus the rest from where that stops, hashes as the file.
TEST(Reader, GivesTheBytesAskedForAndTapsThemInOrder) {
  std::vector<std::byte> data(300000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::byte>((i * 7919) >> 5);
  const auto src = scratch("reader.bin");
  write_bytes(src, data);
  struct Step {
    std::uint64_t seek;  // where to go first; past the end of the data: stay
    std::size_t length;
  };
  // The first plan runs straight through 294032 of the 300000 bytes. In the third, the seek to
  // 70003 skips just the byte at 70002, the smallest gap the tap has to notice.
  const std::vector<std::vector<Step>> plans = {
      {{0, 27}, {~0ull, 5}, {~0ull, 4000}, {~0ull, 200000}, {~0ull, 90000}},  // small then large reads
      {{0, 100}, {50, 100}, {1000, 10}, {100000, 70000}, {30, 30}},           // back, ahead, back
      {{0, 1}, {~0ull, 1}, {~0ull, 70000}, {70003, 1}, {140000, 20}, {5, 5}},
  };
  for (const auto& plan : plans) {
    auto reader = Reader::open(src).value();
    hash::Blake3 tapped;
    reader.tap(&tapped);
    for (const auto& step : plan) {
      if (step.seek < data.size()) {
        ASSERT_TRUE(reader.seek(step.seek));
      }
      // Taken before the read, so the comparison below also checks that `position` is right after
      // each seek and buffered read.
      const auto at = reader.position();
      std::vector<std::byte> got(step.length);
      ASSERT_TRUE(reader.read_exact(got));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    }
    // `tapped` is the first offset the hasher hasn't had. Adding the data from there gives the
    // file's hash only if the tap passed every earlier byte once and in order.
    tapped.update(std::span(data).subspan(static_cast<std::size_t>(reader.tapped())));
    EXPECT_EQ(tapped.finish(), hash::blake3(data));
    // The hasher is declared after the reader and so destroyed before it; the tap is taken off
    // while both still exist.
    reader.tap(nullptr);
  }
}

TEST(WriteCopy, RefusesTheSourceHoweverThePathReachesIt) {
  const auto dir = scratch("same");
  std::filesystem::create_directories(dir / "sub");
  const auto src = dir / "a.bin";
  write_bytes(src, bytes("original"));
  std::filesystem::create_symlink(src, dir / "link.bin");
  auto body = [](Writer& w) { return w.write("new"); };
  for (const auto& dst : {src, dir / "link.bin", dir / "sub" / ".." / "a.bin", dir / "." / "a.bin"}) {
    auto r = write_copy(src, dst, kSameFile, body);
    ASSERT_FALSE(r) << dst;
    EXPECT_EQ(r.error().display(), kSameFile);
  }
  EXPECT_EQ(bytes_of(src), bytes("original"));
  // The three entries are a.bin, link.bin and sub.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
}

TEST(WriteCopy, AFailedBodyLeavesTheOldDestinationAndNoTemporaryFile) {
  const auto dir = scratch("fail");
  std::filesystem::create_directories(dir);
  write_bytes(dir / "src", bytes("s"));
  write_bytes(dir / "dst", bytes("keep me"));
  // The body fails after it has written something, so a partial temporary copy is there to be
  // removed.
  auto r = write_copy(dir / "src", dir / "dst", "x", [](Writer& w) -> Result<void> {
    QUOR_TRY_VOID(w.write("partial"));
    return std::unexpected(QuorError::message("stop"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(bytes_of(dir / "dst"), bytes("keep me"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);

  // The same destination can still be replaced once a body succeeds.
  ASSERT_TRUE(write_copy(dir / "src", dir / "dst", "x", [](Writer& w) { return w.write("done"); }));
  EXPECT_EQ(bytes_of(dir / "dst"), bytes("done"));
}

}  // namespace
}  // namespace quor_core::metadata

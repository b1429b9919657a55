#include "quor-core/metadata/io.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/json/record.hpp"

#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata {
namespace {

using testing::bytes;
using testing::bytes_of;
using testing::fixture;
using testing::scratch;
using testing::write_bytes;

std::string format_text(const std::variant<TagFormat, std::string>& f) {
  if (auto* s = std::get_if<std::string>(&f)) return *s;
  return std::string(json_enum(static_cast<const TagFormat*>(nullptr))
                         .names()[static_cast<std::size_t>(std::get<TagFormat>(f))]);
}

TEST(FormatOf, EachContainerHasItsFormatOrItsReason) {
  using C = model::Container;
  struct Case {
    C container;
    std::filesystem::path path;
    const char* want;
  } cases[] = {
      {C::Wav, {}, "wav"},
      {C::Rf64, {}, "wav"},
      {C::Bw64, {}, "wav"},
      {C::Wave64, {}, "Sony Wave64 files can't be tagged yet. Convert to WAV first."},
      {C::Aifc, {}, "aiff"},
      {C::Flac, {}, "flac"},
      {C::Mp3, {}, "mp3"},
      {C::Mp4, {}, "mp4"},
      {C::Adts, {}, "Raw AAC files have nowhere to keep tags. Use M4A instead."},
      {C::Ogg, fixture("plain.ogg"), "oggVorbis"},
      {C::Ogg, fixture("plain.opus"),
       "Only Ogg Vorbis files can be tagged (this looks like Opus or another codec)."},
      {C::Caf, {}, "CAF files can't be tagged yet."},
      {C::Zip, {}, "Not an audio file Zelv can tag."},
      {C::Unknown, {}, "Not an audio file Zelv can tag."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_text(format_of(c.path, c.container)), c.want);
}

TEST(Clean, TrimsSplitsListsAndSpellsCanonically) {
  const TagMap in{{Field::Genre, " Rock; rock ,Pop "},
                  {Field::Vocals, "no"},
                  {Field::TempoFeel, "mid-tempo"},
                  {Field::Title, "   "},
                  {Field::Explicit, " maybe "}};
  const TagMap want{{Field::Genre, "Rock, Pop"},
                    {Field::Explicit, "maybe"},
                    {Field::Vocals, "Instrumental"},
                    {Field::TempoFeel, "Medium"}};
  EXPECT_EQ(clean(in), want);
  EXPECT_EQ(clean(want), want);
  EXPECT_EQ(clean({{Field::Vocals, "maybe"}}), (TagMap{{Field::Vocals, "maybe"}}));
}

TEST(ReadWrite, EveryFormatRoundTripsThroughOneEntryPoint) {
  struct Case {
    const char* fixture;
    TagFormat format;
  } cases[] = {{"rt.wav", TagFormat::Wav}, {"rt.rf64.wav", TagFormat::Wav}, {"rt.aifc", TagFormat::Aiff},
               {"rt.mp3", TagFormat::Mp3}, {"rt.flac", TagFormat::Flac},    {"rt.ogg", TagFormat::OggVorbis},
               {"rt.m4a", TagFormat::Mp4}};
  const TagMap meta{{Field::Title, " Rain "}, {Field::Genre, "Rock;Pop"}, {Field::Vocals, "yes"}};
  for (const auto& c : cases) {
    const auto src = fixture(c.fixture);
    ASSERT_FALSE(src.empty()) << c.fixture;
    const auto dst = scratch(std::string("tagged-") + c.fixture);
    ASSERT_TRUE(write(src, dst, meta)) << c.fixture;
    auto back = read(dst);
    ASSERT_TRUE(back) << c.fixture;
    EXPECT_EQ(back->format, c.format) << c.fixture;
    EXPECT_EQ(back->meta, clean(meta)) << c.fixture;
    EXPECT_FALSE(back->sources.empty()) << c.fixture;
    EXPECT_EQ(audio_hash(dst).value(), audio_hash(src).value()) << c.fixture;
  }
  auto opus = read(fixture("plain.opus"));
  ASSERT_FALSE(opus);
  EXPECT_EQ(opus.error().display(),
            "Only Ogg Vorbis files can be tagged (this looks like Opus or another codec).");
}

TEST(ReadWrite, TheSourceItselfIsNeverTheDestination) {
  const auto dir = scratch("self");
  std::filesystem::create_directories(dir / "sub");
  const auto src = dir / "a.wav";
  std::filesystem::copy_file(fixture("plain.wav"), src);
  std::filesystem::create_symlink(src, dir / "link.wav");
  const auto before = bytes_of(src);
  for (const auto& dst : {src, dir / "link.wav", dir / "sub" / ".." / "a.wav"}) {
    auto r = write(src, dst, {{Field::Title, "T"}});
    ASSERT_FALSE(r) << dst;
    EXPECT_EQ(r.error().display(), "Internal error: metadata writes need a new file");
  }
  EXPECT_EQ(bytes_of(src), before);
}

TEST(AudioHash, FollowsTheSamplesNotTheTags) {
  const auto src = fixture("plain.wav");
  const auto tagged = scratch("hash.wav");
  ASSERT_TRUE(write(src, tagged, {{Field::Title, "T"}, {Field::Description, "D"}}));
  const auto a = audio_hash(src), b = audio_hash(tagged);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(*a, *b);
  // One bit of the last sample.
  auto data = bytes_of(src);
  data.back() ^= std::byte{1};
  const auto flipped = scratch("flipped.wav");
  write_bytes(flipped, data);
  EXPECT_NE(audio_hash(flipped).value(), *a);
}

// A tiny valid WAV.
std::vector<std::byte> tiny_wav() {
  std::vector<std::byte> out = bytes("RIFF");
  metadata::internal::put_le32(out, 36 + 4);
  metadata::internal::put_text(out, "WAVEfmt ");
  metadata::internal::put_le32(out, 16);
  for (std::uint32_t v : {0x00010001u, 8000u, 16000u, 0x00100002u}) metadata::internal::put_le32(out, v);
  metadata::internal::put_text(out, "data");
  metadata::internal::put_le32(out, 4);
  metadata::internal::put_le32(out, 0x01000100u);
  return out;
}

std::vector<std::string> rel_paths(const std::vector<TableRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.rel_path);
  return out;
}

TEST(ReadFolder, ListsAudioAndLeavesOutWhatIsNotTheUsers) {
  const auto root = scratch("folder");
  for (const char* dir : {"Bounces/.zelv", ".git", "sub/deeper", "hidden/.stash"})
    std::filesystem::create_directories(root / dir);
  for (const char* name : {"b.wav", "A.wav", "sub/deeper/c.wav", ".take1.wav", ".git/x.wav", "Thumbs.db",
                           "._song.wav", "Bounces/mix.wav", "hidden/.stash/y.wav"})
    write_bytes(root / name, tiny_wav());
  write_bytes(root / "Bounces/.zelv/build.json", bytes("{}"));
  write_bytes(root / "notes.mid", bytes("MThd\0\0\0\x06"));
  std::filesystem::create_symlink(root / "b.wav", root / "link.wav");
  ASSERT_TRUE(tools::run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=duration=0.1", "-f", "w64",
                                    (root / "long.w64").native()})
                  .ok());

  std::atomic<bool> cancel{false};
  auto rows = read_folder(root, cancel);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rel_paths(*rows), (std::vector<std::string>{"A.wav", "b.wav", "long.w64", "sub/deeper/c.wav"}));
  EXPECT_EQ((*rows)[0].format, TagFormat::Wav);
  EXPECT_EQ((*rows)[0].file_name, "A.wav");
  EXPECT_EQ((*rows)[0].abs_path, root / "A.wav");
  EXPECT_EQ((*rows)[2].format, std::nullopt);
  EXPECT_EQ((*rows)[2].error, "Sony Wave64 files can't be tagged yet. Convert to WAV first.");

  auto bounces = read_folder(root / "Bounces", cancel);
  ASSERT_TRUE(bounces);
  EXPECT_EQ(rel_paths(*bounces), std::vector<std::string>{"mix.wav"});

  cancel = true;
  EXPECT_TRUE(read_folder(root, cancel).error().is_cancelled());
}

TEST(ReadFolder, RefusesFoldersWithoutAudioAndNonFolders) {
  std::atomic<bool> cancel{false};
  const auto empty = scratch("empty");
  std::filesystem::create_directories(empty);
  EXPECT_EQ(read_folder(empty, cancel).error().display(), "There's no audio in this folder.");
  write_bytes(empty / "a.mid", bytes("MThd\0\0\0\x06"));
  EXPECT_EQ(read_folder(empty, cancel).error().display(), "There's no audio in this folder.");
  auto file = read_folder(empty / "a.mid", cancel);
  EXPECT_EQ(file.error().kind(), error::ErrorKind::NotAFolder);
}

TEST(ReadFolder, KeepsTheFirstFiveThousandInLowerCasedOrder) {
  const auto root = scratch("many");
  std::filesystem::create_directories(root);
  const auto wav = tiny_wav();
  for (int i = 0; i < 5003; ++i) write_bytes(root / fmt::format("{:05d}.wav", 5002 - i), wav);
  std::atomic<bool> cancel{false};
  auto rows = read_folder(root, cancel);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5000u);
  EXPECT_EQ(rows->front().rel_path, "00000.wav");
  EXPECT_EQ(rows->back().rel_path, "04999.wav");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quor_core::metadata

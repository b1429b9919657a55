#include "quor-core/metadata/formats/id3.hpp"

#include <gtest/gtest.h>

#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata::id3 {
namespace {

using testing::bytes;
using testing::bytes_of;
using testing::fixture;
using testing::quoted;
using testing::run;
using testing::scratch;

// An ID3v2.3 tag (big-endian frame sizes) holding the given frames.
std::vector<std::byte> v23(const std::vector<std::pair<std::string, std::vector<std::byte>>>& frames,
                           unsigned char flags = 0) {
  std::vector<std::byte> body;
  for (const auto& [id, data] : frames) {
    auto b = bytes(id);
    body.insert(body.end(), b.begin(), b.end());
    metadata::internal::put_be32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), {std::byte{0}, std::byte{0}});
    body.insert(body.end(), data.begin(), data.end());
  }
  std::vector<std::byte> out = bytes("ID3");
  out.insert(out.end(), {std::byte{3}, std::byte{0}, std::byte{flags}});
  const auto n = body.size();
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::byte>((n >> s) & 0x7F));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::byte> latin1(std::string_view text) {
  auto out = bytes(text);
  out.insert(out.begin(), std::byte{0});
  return out;
}

std::vector<std::string> ids(const Tag& tag) {
  std::vector<std::string> out;
  for (const auto& f : tag.frames) out.emplace_back(f.id.data(), 4);
  return out;
}

TEST(Id3Tag, ReadsVersion3FramesAndRenamesTheYear) {
  auto tag = Tag::parse(v23({{"TYER", latin1("1999")},
                             {"TXXX", latin1(std::string("LABEL\0Indie", 11))},
                             {"TPUB", latin1("Big")},
                             {"TCON", latin1(std::string("Rock\0Pop", 8))},
                             {"TXXX", latin1(std::string("ITUNESADVISORY\0"
                                                         "4",
                                                         16))}}));
  ASSERT_TRUE(tag);
  EXPECT_EQ(ids(*tag), (std::vector<std::string>{"TDRC", "TXXX", "TPUB", "TCON", "TXXX"}));
  const auto meta = tag->meta();
  EXPECT_EQ(meta.at(Field::Publishers), "Indie");  // the user-text frame wins
  EXPECT_EQ(meta.at(Field::Genre), "Rock, Pop");
  EXPECT_EQ(meta.at(Field::Explicit), "Yes");

  tag->apply(meta);
  EXPECT_EQ(ids(*tag), (std::vector<std::string>{"TDRC", "TPUB", "TXXX", "TCON", "TXXX"}));
  EXPECT_EQ(internal::decode_user_text(tag->frames[2].data)->first, "ZELV_PUBLISHERS");
  EXPECT_EQ(tag->frames[3].data, bytes(std::string("\3Rock\0Pop", 9)));
}

TEST(Id3Tag, DecodesEveryTextEncoding) {
  struct Case {
    std::vector<std::byte> body;
    const char* want;
  } cases[] = {
      {bytes(std::string("\0\xE9t\xE9", 4)), "\u00E9t\u00E9"},
      {bytes(std::string("\x01\xFF\xFEh\0i\0", 7)), "hi"},
      {bytes(std::string("\x01\xFE\xFF\0h\0i", 7)), "hi"},
      {bytes(std::string("\x01h\0i\0", 5)), "hi"},
      {bytes(std::string("\x02\xD8\x3D\xDE\x00", 5)), "\U0001F600"},
      {bytes(std::string("\x02\xD8\x3D\0a", 5)), "\uFFFDa"},
      {bytes("\x03ok\xFF"), "ok\uFFFD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::decode_text(c.body[0], std::span(c.body).subspan(1)), c.want) << c.want;
}

TEST(Id3Tag, DropsCompressedFramesUndoesUnsyncAndStopsAtPadding) {
  // Version 4: a compressed frame, a grouped frame with a data length, then padding.
  std::vector<std::byte> tag = bytes("ID3\x04");
  tag.insert(tag.end(),
             {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{50}});
  auto frame = [&](std::string_view id, unsigned char format, std::vector<std::byte> body) {
    auto b = bytes(id);
    tag.insert(tag.end(), b.begin(), b.end());
    tag.insert(tag.end(), {std::byte{0}, std::byte{0}, std::byte{0}, static_cast<std::byte>(body.size()),
                           std::byte{0}, std::byte{format}});
    tag.insert(tag.end(), body.begin(), body.end());
  };
  frame("TALB", 0x08, latin1("zip"));
  frame("TIT2", 0x41, bytes(std::string("G\0\0\0\x05\0Name", 11)));
  tag.resize(60, std::byte{0});
  auto parsed = Tag::parse(tag);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(ids(*parsed), std::vector<std::string>{"TIT2"});
  EXPECT_EQ(parsed->meta().at(Field::Title), "Name");
  EXPECT_FALSE(Tag::parse(bytes("ID3\x02\0\0\0\0\0\0")));

  // Version 3 with whole-tag unsynchronisation.
  auto unsynced = v23({{"TIT2", bytes(std::string("\x00\xFF\x00\xFE", 4))}}, 0x80);
  EXPECT_EQ(internal::remove_unsync(bytes(std::string("\xFF\0\xFE", 3))), bytes("\xFF\xFE"));
  ASSERT_TRUE(Tag::parse(unsynced));
}

TEST(Id3Tag, WritesTempoAsAWholeNumberKeepingTheTextBeside) {
  struct Case {
    const char* bpm;
    const char* tbpm;
    bool user_text;
  } cases[] = {
      {"120", "120", false}, {"120.4", "120", true}, {"120,5", "121", true}, {"fast", "fast", false}};
  for (const auto& c : cases) {
    Tag tag;
    tag.apply({{Field::Bpm, c.bpm}});
    ASSERT_EQ(ids(tag).front(), "TBPM") << c.bpm;
    std::string want = "\3";
    want.append(c.tbpm);
    EXPECT_EQ(tag.frames[0].data, bytes(want)) << c.bpm;
    EXPECT_EQ(tag.frames.size(), c.user_text ? 2u : 1u) << c.bpm;
    EXPECT_EQ(tag.meta().at(Field::Bpm), c.bpm);
  }
}

TEST(Id3Tag, KeepsUnmanagedFramesInOrderBeforeTheNewOnes) {
  auto tag = *Tag::parse(v23({{"APIC", bytes("picture")},
                              {"TIT2", latin1("Old")},
                              {"COMM", bytes(std::string("\0engother\0keep", 14))},
                              {"COMM", bytes(std::string("\0eng\0old comment", 16))},
                              {"TXXX", latin1(std::string("MYKEY\0v", 7))}}));
  tag.apply({{Field::Description, "new"}, {Field::Explicit, "Yes"}, {Field::Keywords, "a; b"}});
  EXPECT_EQ(ids(tag), (std::vector<std::string>{"APIC", "COMM", "TXXX", "COMM", "TXXX", "TXXX"}));
  EXPECT_EQ(tag.frames[0].data, bytes("picture"));
  EXPECT_EQ(tag.frames[3].data, bytes(std::string("\3eng\0new", 8)));
  EXPECT_EQ(*internal::decode_user_text(tag.frames[4].data),
            (std::pair<std::string, std::string>("KEYWORDS", "a, b")));
  EXPECT_EQ(*internal::decode_user_text(tag.frames[5].data),
            (std::pair<std::string, std::string>("ITUNESADVISORY", "1")));
  EXPECT_FALSE(tag.meta().contains(Field::Title));
  EXPECT_EQ(Tag{}.to_bytes().size(), 522u);
}

TEST(Mp3File, WritesATagOthersReadAndLeavesTheAudioAlone) {
  const auto src = fixture("plain.mp3");
  ASSERT_FALSE(src.empty());
  const auto dst = scratch("tagged.mp3");
  const TagMap meta{{Field::Title, "Rain"},
                    {Field::Artist, "Ana"},
                    {Field::Composers, "Jane (PRS) 50%; Jo 50%"},
                    {Field::Isrc, "gb-abc-26-00012"},
                    {Field::Genre, "Rock, Pop"},
                    {Field::Bpm, "120,5"},
                    {Field::Description, "Calm"},
                    {Field::Explicit, "no"}};
  ASSERT_TRUE(write_mp3(src, dst, meta));
  const auto out = bytes_of(dst), in = bytes_of(src);
  ASSERT_GE(out.size(), in.size() + 522);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.end() - static_cast<std::ptrdiff_t>(in.size())));
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src));

  const auto seen = testing::mutagen_tags(dst);
  for (const char* line :
       {"TIT2=Rain", "TPE1=Ana", "TCOM=Jane, Jo", "TSRC=GBABC2600012", "TCON=Rock", "TCON=Pop", "TBPM=121",
        "TXXX:BPM=120,5", "TXXX:ITUNESADVISORY=0", "TXXX:ZELV_COMPOSERS=Jane (PRS) 50%; Jo 50%"})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;

  auto back = read_mp3(dst);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sources, std::vector<std::string>{"ID3"});
  EXPECT_EQ(back->meta.at(Field::Isrc), "GBABC2600012");
  EXPECT_EQ(back->meta.at(Field::Explicit), "No");
  EXPECT_EQ(back->meta.at(Field::Composers), "Jane (PRS) 50%; Jo 50%");

  // Re-tagging replaces the tag (and a tag another tool wrote) rather than stacking a second one.
  const auto again = scratch("again.mp3");
  run("cp " + quoted(dst) + " " + quoted(again) + " && id3v2 --TIT2 Other " + quoted(again));
  const auto third = scratch("third.mp3");
  ASSERT_TRUE(write_mp3(again, third, {{Field::Album, "LP"}}));
  auto last = read_mp3(third);
  EXPECT_EQ(last->meta, (TagMap{{Field::Album, "LP"}}));
  EXPECT_EQ(testing::audio_md5(third), testing::audio_md5(src));
}

TEST(Mp3File, UntaggedAndOldTagsReadEmpty) {
  auto plain = read_mp3(fixture("plain.mp3"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->meta.empty());
  EXPECT_TRUE(plain->sources.empty());

  const auto old = scratch("v22.mp3");
  auto data = bytes(std::string("ID3\x02\0\0\0\0\0\x0A", 10));
  data.resize(20, std::byte{0});
  auto audio = bytes_of(fixture("plain.mp3"));
  data.insert(data.end(), audio.begin(), audio.end());
  testing::write_bytes(old, data);
  EXPECT_TRUE(read_mp3(old)->meta.empty());
  const auto out = scratch("v22-out.mp3");
  ASSERT_TRUE(write_mp3(old, out, {{Field::Title, "T"}}));
  EXPECT_EQ(read_mp3(out)->meta, (TagMap{{Field::Title, "T"}}));

  // A version 4 tag with a footer: tag and footer are both replaced.
  const auto footed = scratch("footer.mp3");
  auto with_footer = bytes(std::string("ID3\x04\0\x10\0\0\0\x0B", 10));
  const auto frame = bytes(std::string("TALB\0\0\0\x01\0\0\0", 11));
  with_footer.insert(with_footer.end(), frame.begin(), frame.end());
  const auto footer = bytes(std::string("3DI\x04\0\x10\0\0\0\x0B", 10));
  with_footer.insert(with_footer.end(), footer.begin(), footer.end());
  with_footer.insert(with_footer.end(), audio.begin(), audio.end());
  testing::write_bytes(footed, with_footer);
  const auto refooted = scratch("footer-out.mp3");
  ASSERT_TRUE(write_mp3(footed, refooted, {}));
  const auto result = bytes_of(refooted);
  ASSERT_EQ(result.size(), 522 + audio.size());
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), result.begin() + 522));

  // A tag that claims more than the file holds is an I/O error.
  const auto cut = scratch("cut.mp3");
  testing::write_bytes(cut, bytes(std::string("ID3\x04\0\0\0\0\x10\0abc", 13)));
  auto r = read_mp3(cut);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), error::ErrorKind::Io);
}

}  // namespace
}  // namespace quor_core::metadata::id3

/*
 * Builds ID3 tags byte by byte, runs them through the tag reader and writer, and checks the
 * frames, field values and error sentences that come out. Tests on tags in memory parse, then
 * often apply a map and look at frame order and raw bodies. Tests on files put a tag in front of
 * the untagged fixture, write a tagged copy to a scratch path and compare the audio that follows,
 * sometimes asking an outside reader as well. Where a write must be refused, the tests also check
 * that no destination file is left behind.
 */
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
  // Each frame gets a 10-byte header: the id, a plain 32-bit size and two zero flag bytes. Ids
  // must therefore be four characters long, or everything after them shifts.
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
  // The tag's own size, unlike the frame sizes, is stored seven bits to a byte with the top bit
  // clear, and leaves out the 10-byte header. A body of 200 bytes gives 00 00 01 48, since 200 = 1
  // * 128 + 72.
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::byte>((n >> s) & 0x7F));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Puts the encoding byte 0 (ISO-8859-1) before the text, as a text frame's body needs. Callers
// with a NUL inside the text pass a std::string of explicit length, because a bare literal would
// end at the first NUL.
std::vector<std::byte> latin1(std::string_view text) {
  auto out = bytes(text);
  out.insert(out.begin(), std::byte{0});
  return out;
}

std::vector<std::string> ids(const Tag& tag) {
  std::vector<std::string> out;
  // The id is a char array of four with no terminator, so the length has to be given.
  for (const auto& f : tag.frames) out.emplace_back(f.id.data(), 4);
  return out;
}

// Reads a 2.3 tag and then applies the map it gave straight back, which shows both how conflicting
// frames are resolved and how managed frames are normalised on writing.
TEST(Id3Tag, ReadsVersion3FramesAndRenamesTheYear) {
  // The last literal is split after its NUL because "\04" would be read as one octal escape. The
  // lengths count the inner NUL: LABEL, NUL and Indie make 11.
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
  // An advisory value of 4 counts as explicit, just as the 1 that is written for "Yes" does.
  EXPECT_EQ(meta.at(Field::Explicit), "Yes");

  tag->apply(meta);
  // TDRC carries no field of the map and stays in front. The publisher now takes two frames, the
  // standard TPUB and a user-text frame, while the old LABEL frame is gone; had it stayed, it
  // could contradict a later edit.
  EXPECT_EQ(ids(*tag), (std::vector<std::string>{"TDRC", "TPUB", "TXXX", "TCON", "TXXX"}));
  EXPECT_EQ(internal::decode_user_text(tag->frames[2].data)->first, "ZELV_PUBLISHERS");
  // The genre shown as "Rock, Pop" is split again into separate values with a NUL between them,
  // behind encoding byte 3 for UTF-8.
  EXPECT_EQ(tag->frames[3].data, bytes(std::string("\3Rock\0Pop", 9)));
}

// The first byte of each body is the encoding: 0 is ISO-8859-1, 1 is UTF-16 with a byte order
// mark, 2 is UTF-16 big-endian without one, 3 is UTF-8. Text of encoding 1 with no mark at all is
// taken as little-endian. Broken input gives U+FFFD and decoding goes on: the lone surrogate D83D
// before "a" yields the replacement character and then "a".
TEST(Id3Tag, DecodesEveryTextEncoding) {
  struct Case {
    std::vector<std::byte> body;
    // A view with an explicit length, since some expected values hold NULs that a C string
    // comparison would stop at.
    std::string_view want;
  } cases[] = {
      {bytes(std::string("\0\xE9t\xE9", 4)), "\u00E9t\u00E9"},
      {bytes(std::string("\x01\xFF\xFEh\0i\0", 7)), "hi"},
      {bytes(std::string("\x01\xFE\xFF\0h\0i", 7)), "hi"},
      {bytes(std::string("\x01h\0i\0", 5)), "hi"},
      // Several strings, each with its own mark, in either order; one without keeps the last.
      {bytes(std::string("\x01\xFF\xFE"
                         "a\0\0\0\xFF\xFE"
                         "b\0",
                         11)),
       std::string_view("a\0b", 3)},
      {bytes(std::string("\x01\xFF\xFE"
                         "a\0\0\0\xFE\xFF\0"
                         "b\0\0",
                         13)),
       std::string_view("a\0b\0", 4)},
      {bytes(std::string("\x01\xFE\xFF\0"
                         "a\0\0\0"
                         "b",
                         9)),
       std::string_view("a\0b", 3)},
      {bytes(std::string("\x02\0a\0\0\0b", 7)), std::string_view("a\0b", 3)},
      {bytes(std::string("\x02\xD8\x3D\xDE\x00", 5)), "\U0001F600"},
      {bytes(std::string("\x02\xD8\x3D\0a", 5)), "\uFFFDa"},
      {bytes("\x03ok\xFF"), "ok\uFFFD"},
  };
  // The encoding byte is passed on its own and the rest as the text, which is how decode_text
  // takes them.
  for (const auto& c : cases)
    EXPECT_EQ(internal::decode_text(c.body[0], std::span(c.body).subspan(1)), c.want) << c.want;
}

TEST(Id3Tag, KeepsCompressedFramesUndoesUnsyncAndStopsAtPadding) {
  // Version 4: a compressed frame, a grouped frame with a data length, then padding.
  std::vector<std::byte> tag = bytes("ID3\x04");
  // Revision, flags and a four-byte size of 50, so the whole tag is 60 bytes long; the resize
  // below must agree with this.
  tag.insert(tag.end(),
             {std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{50}});
  // The body size goes into the last size byte alone, which holds only for bodies under 128 bytes,
  // as version 4 sizes carry seven bits in each byte.
  auto frame = [&](std::string_view id, unsigned char format, std::vector<std::byte> body) {
    auto b = bytes(id);
    tag.insert(tag.end(), b.begin(), b.end());
    tag.insert(tag.end(), {std::byte{0}, std::byte{0}, std::byte{0}, static_cast<std::byte>(body.size()),
                           std::byte{0}, std::byte{format}});
    tag.insert(tag.end(), body.begin(), body.end());
  };
  // Format flag 0x08 marks the frame as compressed. The body isn't real zlib data, which shows
  // that parsing doesn't try to inflate it.
  frame("TALB", 0x08, latin1("zip"));
  // 0x41 joins the group flag (0x40) and the data length flag (0x01), so one group byte, here G,
  // and four length bytes come before the encoding byte and must be stripped.
  frame("TIT2", 0x41, bytes(std::string("G\0\0\0\x05\0Name", 11)));
  // The two frames end at byte 45 (10 + 14 + 21). The 15 zero bytes after them must end the frame
  // list, not turn into frames with empty ids.
  tag.resize(60, std::byte{0});
  auto parsed = Tag::parse(tag);
  ASSERT_TRUE(parsed);
  // The compressed frame is kept as stored, but says nothing to the table.
  EXPECT_EQ(ids(*parsed), (std::vector<std::string>{"TALB", "TIT2"}));
  EXPECT_EQ(parsed->meta(), (TagMap{{Field::Title, "Name"}}));
  EXPECT_EQ(parsed->frames[0].data, latin1("zip"));
  EXPECT_FALSE(Tag::parse(bytes("ID3\x05\0\0\0\0\0\0")));

  // Version 3 with whole-tag unsynchronisation.
  auto unsynced = v23({{"TIT2", bytes(std::string("\x00\xFF\x00\xFE", 4))}}, 0x80);
  EXPECT_EQ(internal::remove_unsync(bytes(std::string("\xFF\0\xFE", 3))), bytes("\xFF\xFE"));
  // Only the one zero directly after an FF is dropped. In this input FF 00 00 becomes FF 00, FF FF
  // 00 becomes FF FF, and the FF at the very end stays although nothing follows it, so nine bytes
  // become seven.
  EXPECT_EQ(internal::remove_unsync(bytes(std::string("a\xFF\0\0\xFF\xFF\0b\xFF", 9))),
            bytes(std::string("a\xFF\0\xFF\xFF"
                              "b\xFF",
                              7)));
  ASSERT_TRUE(Tag::parse(unsynced));

  // Version 4 with the header's flag alone: every frame is unsynchronised all the same.
  std::vector<std::byte> v4 = bytes(std::string("ID3\x04\0\x80\0\0\0\x0F", 10));
  // The frame's own flag bytes are zero, and its size of 5 counts the bytes as stored, with the
  // inserted zero. The body must be cut out by that size first and undone afterwards, which leaves
  // four bytes.
  const auto apic = bytes(std::string("APIC\0\0\0\x05\0\0\0x\xFF\0\xE0", 15));
  v4.insert(v4.end(), apic.begin(), apic.end());
  auto picture = Tag::parse(v4);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->frames.size(), 1u);
  EXPECT_EQ(picture->frames[0].data, bytes(std::string("\0x\xFF\xE0", 4)));
}

// TDAT is day then month, so 1503 is 15 March, and TIME is hours then minutes. With the year they
// make 2019-03-15T09:30 in a single TDRC, and the original year TORY is renamed to TDOR.
TEST(Id3Tag, Version3YearDayAndTimeBecomeOneDate) {
  auto tag = Tag::parse(v23({{"TYER", latin1("2019")},
                             {"TDAT", latin1("1503")},
                             {"TIME", latin1("0930")},
                             {"TORY", latin1("1990")}}));
  ASSERT_TRUE(tag);
  EXPECT_EQ(ids(*tag), (std::vector<std::string>{"TDRC", "TDOR"}));
  EXPECT_EQ(tag->frames[0].data, bytes("\x03"
                                       "2019-03-15T09:30"));
  // A day that is no DDMM stays where it was rather than be lost.
  tag = Tag::parse(v23({{"TYER", latin1("2019")}, {"TDAT", latin1("spring")}}));
  // The year still converts on its own when the day can't be used.
  EXPECT_EQ(ids(*tag), (std::vector<std::string>{"TDRC", "TDAT"}));
}

// TBPM takes the rounded number: 120,5 with a decimal comma becomes 121. When rounding loses
// something, the exact text goes into a user-text frame, and since those are read first, the value
// comes back as it was typed. Text that is no number stays in TBPM and needs no second frame.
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

// This apply takes no field set, so the map is the whole truth: Title isn't in it and TIT2 goes.
// Of the two comments, the one with the description "other" is left alone and the one with an
// empty description is replaced where it stands.
TEST(Id3Tag, KeepsUnmanagedFramesInOrderAndTheCommentInItsPlace) {
  auto tag = *Tag::parse(v23({{"APIC", bytes("picture")},
                              {"TIT2", latin1("Old")},
                              {"COMM", bytes(std::string("\0engother\0keep", 14))},
                              {"COMM", bytes(std::string("\0eng\0old comment", 16))},
                              {"TXXX", latin1(std::string("MYKEY\0v", 7))}}));
  tag.apply({{Field::Description, "new"}, {Field::Explicit, "Yes"}, {Field::Keywords, "a; b"}});
  EXPECT_EQ(ids(tag), (std::vector<std::string>{"APIC", "COMM", "COMM", "TXXX", "TXXX", "TXXX"}));
  EXPECT_EQ(tag.frames[0].data, bytes("picture"));
  EXPECT_EQ(tag.frames[2].data, bytes(std::string("\3eng\0new", 8)));
  // The keywords went in as "a; b" and are stored with commas. The frame sits after MYKEY, which
  // isn't managed and so keeps its place before the new frames.
  EXPECT_EQ(*internal::decode_user_text(tag.frames[4].data),
            (std::pair<std::string, std::string>("KEYWORDS", "a, b")));
  EXPECT_EQ(*internal::decode_user_text(tag.frames[5].data),
            (std::pair<std::string, std::string>("ITUNESADVISORY", "1")));
  EXPECT_FALSE(tag.meta().contains(Field::Title));
  // Even a tag without frames has its 10-byte header and 512 bytes of padding.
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
  // The source has no tag of its own, so the copy grows by at least the 522 bytes of an empty tag.
  ASSERT_GE(out.size(), in.size() + 522);
  // Compared from the end backwards, so the check doesn't depend on how long the new tag is.
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.end() - static_cast<std::ptrdiff_t>(in.size())));
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src));

  const auto seen = testing::mutagen_tags(dst);
  // Fields that a standard frame can't hold in full are written twice. TCOM gets the bare names
  // while the user-text frame keeps the shares, and the two genres are separate values to the
  // outside reader.
  for (const char* line :
       {"TIT2=Rain", "TPE1=Ana", "TCOM=Jane, Jo", "TSRC=GBABC2600012", "TCON=Rock", "TCON=Pop", "TBPM=121",
        "TXXX:BPM=120,5", "TXXX:ITUNESADVISORY=0", "TXXX:ZELV_COMPOSERS=Jane (PRS) 50%; Jo 50%"})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;

  auto back = read_mp3(dst);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sources, std::vector<std::string>{"ID3"});
  // The code is stored in upper case without hyphens, so what is read back differs from what was
  // given.
  EXPECT_EQ(back->meta.at(Field::Isrc), "GBABC2600012");
  EXPECT_EQ(back->meta.at(Field::Explicit), "No");
  EXPECT_EQ(back->meta.at(Field::Composers), "Jane (PRS) 50%; Jo 50%");

  // Re-tagging replaces the tag (and a tag another tool wrote) rather than stacking a second one.
  const auto again = scratch("again.mp3");
  run("cp " + quoted(dst) + " " + quoted(again) + " && id3v2 --TIT2 Other " + quoted(again));
  const auto third = scratch("third.mp3");
  ASSERT_TRUE(write_mp3(again, third, {{Field::Album, "LP"}}));
  auto last = read_mp3(third);
  // Nothing of the earlier tag may show through: the title set by the other tool and the fields of
  // the first write are absent from the new map and have to be gone.
  EXPECT_EQ(last->meta, (TagMap{{Field::Album, "LP"}}));
  EXPECT_EQ(testing::audio_md5(third), testing::audio_md5(src));
}

// An ID3v2.2 tag: three-letter ids and three-byte sizes.
std::vector<std::byte> v22(const std::vector<std::pair<std::string, std::vector<std::byte>>>& frames) {
  // A version 2.2 frame header is six bytes, a three-letter id and a plain 24-bit size, with no
  // flag bytes. The tag's own size still uses seven bits to a byte.
  std::vector<std::byte> body;
  for (const auto& [id, data] : frames) {
    auto b = bytes(id);
    body.insert(body.end(), b.begin(), b.end());
    for (int s = 16; s >= 0; s -= 8) body.push_back(static_cast<std::byte>((data.size() >> s) & 0xFF));
    body.insert(body.end(), data.begin(), data.end());
  }
  std::vector<std::byte> out = bytes(std::string("ID3\x02\0\0", 6));
  const auto n = body.size();
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::byte>((n >> s) & 0x7F));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Puts the given tag bytes in front of the fixture's audio and returns the scratch path. Nothing
// is checked here, so damaged tags can be passed as well.
std::filesystem::path mp3_with(const std::vector<std::byte>& tag, const std::string& name) {
  auto data = tag;
  auto audio = bytes_of(fixture("plain.mp3"));
  data.insert(data.end(), audio.begin(), audio.end());
  const auto path = scratch(name);
  testing::write_bytes(path, data);
  return path;
}

TEST(Mp3File, Version22TagsAreReadAndCarriedIntoANewTag) {
  // The fixture must be untagged, since mp3_with puts tags in front of it and a second tag behind
  // them would blur the results.
  auto plain = read_mp3(fixture("plain.mp3"));
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->meta.empty());
  EXPECT_TRUE(plain->sources.empty());

  // Holds FF 00 on purpose: if the writer or reader treated the picture as unsynchronised, that
  // zero would vanish.
  const auto picture = bytes(std::string("\x89PNG\xFF\x00\xFF", 7));
  // Encoding, the three-letter format that version 2.2 uses in place of a MIME type, picture type
  // 3 and the terminated description: 1 + 3 + 1 + 6 = 11 bytes.
  auto pic_body =
      bytes(std::string("\0PNG\x03"
                        "front\0",
                        11));
  pic_body.insert(pic_body.end(), picture.begin(), picture.end());
  const auto src = mp3_with(v22({{"TT2", latin1("Old")},
                                 {"TP1", latin1("Ana")},
                                 {"TYE", latin1("2019")},
                                 {"TDA", latin1("1503")},
                                 {"PIC", pic_body}}),
                            "v22.mp3");
  EXPECT_EQ(read_mp3(src)->meta, (TagMap{{Field::Title, "Old"}, {Field::Artist, "Ana"}}));
  const auto out = scratch("v22-out.mp3");
  // Only the title differs from the old tag. The picture and the date belong to no field in the
  // map and must still come through.
  ASSERT_TRUE(write_mp3(src, out, {{Field::Title, "New"}, {Field::Artist, "Ana"}}));
  EXPECT_EQ(read_mp3(out)->meta, (TagMap{{Field::Title, "New"}, {Field::Artist, "Ana"}}));
  // Outside readers see the picture, byte for byte, and the full recording date.
  const auto seen =
      run("/usr/bin/python3 -c \"import sys, mutagen.id3\nt = mutagen.id3.ID3(sys.argv[1])\n"
          "p = t.getall('APIC')[0]\nprint(t.version, p.mime, int(p.type), p.desc, p.data.hex())\n"
          "print(t['TDRC'].text[0], t.getall('TDAT'))\" " +
          quoted(out));
  EXPECT_EQ(seen, "(2, 4, 0) image/png 3 front 89504e47ff00ff\n2019-03-15 []\n");
  EXPECT_EQ(testing::audio_md5(out), testing::audio_md5(src));

  // A frame with no later form: the write is refused rather than lose it.
  const auto odd = mp3_with(v22({{"TT2", latin1("Old")}, {"XYZ", bytes("?")}}), "v22-odd.mp3");
  const auto refused = scratch("v22-odd-out.mp3");
  auto r = write_mp3(odd, refused, {{Field::Title, "New"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), kOldFrames);
  EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST(Mp3File, FootersAndSizesThatLie) {
  auto audio = bytes_of(fixture("plain.mp3"));
  // A version 4 tag with a footer: tag and footer are both replaced.
  auto with_footer = bytes(std::string("ID3\x04\0\x10\0\0\0\x0B", 10));
  const auto frame = bytes(std::string("TALB\0\0\0\x01\0\0\0", 11));
  with_footer.insert(with_footer.end(), frame.begin(), frame.end());
  const auto footer = bytes(std::string("3DI\x04\0\x10\0\0\0\x0B", 10));
  with_footer.insert(with_footer.end(), footer.begin(), footer.end());
  const auto footed = mp3_with(with_footer, "footer.mp3");
  const auto refooted = scratch("footer-out.mp3");
  ASSERT_TRUE(write_mp3(footed, refooted, {{Field::Title, "T"}}));
  const auto result = bytes_of(refooted);
  const auto length = internal::tag_length(result);
  EXPECT_EQ(result[5], std::byte{0});
  // Ten bytes too many here would mean that the old footer was left between the new tag and the
  // audio.
  ASSERT_EQ(result.size(), length + audio.size());
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), result.begin() + static_cast<std::ptrdiff_t>(length)));

  // Sizes past the end of the file: a 10-byte file claiming a 64 MiB tag, and a real MP3 whose
  // tag claims 256 MiB. Both are damaged, to the reader and the writer, and nothing is written.
  const auto tiny = scratch("tiny.mp3");
  // The size bytes 20 00 00 00 mean 0x20 << 21, which is 64 MiB. With its header that is also over
  // the reader's limit, so expecting kDamagedTag fixes the order of the checks: a tag longer than
  // its file is reported as damaged before it is reported as too large.
  testing::write_bytes(tiny, bytes(std::string("ID3\x04\0\0\x20\0\0\0", 10)));
  auto lying = bytes(std::string("ID3\x04\0\0\x7F\x7F\x7F\x7F", 10));
  lying.insert(lying.end(), frame.begin(), frame.end());
  for (const auto& path : {tiny, mp3_with(lying, "lying.mp3")}) {
    auto r = read_mp3(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().display(), kDamagedTag);
    const auto dst = scratch("lying-out.mp3");
    auto w = write_mp3(path, dst, {{Field::Title, "T"}});
    ASSERT_FALSE(w) << path;
    EXPECT_EQ(w.error().display(), kDamagedTag);
    EXPECT_FALSE(std::filesystem::exists(dst));
  }

  // A tag over 64 MiB that the file does hold (made sparse): read and write both say so, rather
  // than show no tags and then drop the picture.
  const auto big = scratch("big.mp3");
  auto header = bytes(std::string("ID3\x04\0\0", 6));
  // 65 MiB is just over the limit, and the file is then grown to 66 MiB so that the tag does fit
  // in it. Otherwise the damaged-tag error would come first.
  const std::uint32_t size = 65u << 20;
  for (int s = 21; s >= 0; s -= 7) header.push_back(static_cast<std::byte>((size >> s) & 0x7F));
  testing::write_bytes(big, header);
  std::filesystem::resize_file(big, 66u << 20);
  auto r = read_mp3(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), kTagTooLarge);
  const auto dst = scratch("big-out.mp3");
  auto w = write_mp3(big, dst, {{Field::Title, "T"}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), kTagTooLarge);
  EXPECT_FALSE(std::filesystem::exists(dst));
  std::filesystem::remove(big);
}

// An ID3v2.3 frame with its two flag bytes and its body as stored.
std::vector<std::byte> v23_frame(std::string_view id, unsigned char status, unsigned char format,
                                 const std::vector<std::byte>& body, std::uint32_t claimed = 0) {
  auto out = bytes(id);
  // A claimed size of 0 means the true size of the body. Any other value goes into the header as
  // it is, which is how a frame that lies about its length is made.
  metadata::internal::put_be32(out, claimed ? claimed : static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), {std::byte{status}, std::byte{format}});
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Joins finished frames under a header whose size is the real byte count, so a false size inside a
// frame doesn't reach the tag's own size.
std::vector<std::byte> v23_of(const std::vector<std::vector<std::byte>>& frames) {
  std::vector<std::byte> body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  std::vector<std::byte> out = bytes(std::string("ID3\x03\0\0", 6));
  for (int s = 21; s >= 0; s -= 7) out.push_back(static_cast<std::byte>((body.size() >> s) & 0x7F));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

TEST(Mp3File, CompressedVersion3FramesAreCarriedOverByteForByte) {
  // A zlib-compressed comment "ripper note" (4-byte size, then the deflated body) and a key.
  const auto deflated =
      bytes(std::string("\x78\x9C\x63\x48\xCD\x4B\x67\x28\xCA\x2C\x28\x48\x2D\x52\xC8\xCB"
                        "\x2F\x49\x05\x00\x2C\x0B\x05\xA3",
                        24));
  // The size before the deflated data is that of the inflated body: encoding, three language
  // letters, an empty terminated description and 11 characters of text make 16.
  std::vector<std::byte> comm{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{16}};
  comm.insert(comm.end(), deflated.begin(), deflated.end());
  const auto src = mp3_with(
      v23_of({v23_frame("COMM", 0x00, 0x80, comm), v23_frame("TKEY", 0, 0, latin1("C"))}), "compressed.mp3");
  auto read = read_mp3(src);
  ASSERT_TRUE(read);
  // The comment doesn't appear as a description because compressed frames aren't read for fields.
  EXPECT_EQ(read->meta, (TagMap{{Field::Key, "C"}}));

  const auto dst = scratch("compressed-out.mp3");
  ASSERT_TRUE(write_mp3(src, dst, {{Field::Key, "Am"}}));
  auto tag = Tag::parse(bytes_of(dst));
  ASSERT_TRUE(tag);
  ASSERT_EQ(ids(*tag), (std::vector<std::string>{"COMM", "TKEY"}));
  // Written as an ID3v2.4 compressed frame with its data length; the deflated bytes unchanged.
  std::vector<std::byte> body{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{16}};
  body.insert(body.end(), deflated.begin(), deflated.end());
  EXPECT_EQ(tag->frames[0].data, body);
  // 0x09 is the version 4 compression flag (0x08) with the data length flag (0x01), in place of
  // version 3's 0x80. The length bytes look alike in both versions because 16 fits in seven bits.
  EXPECT_EQ(tag->frames[0].stored_flags, (std::array{std::byte{0}, std::byte{0x09}}));
  // The outside reader has to inflate the comment to show its text, which proves that flags,
  // length and data still agree.
  const auto seen = testing::mutagen_tags(dst);
  EXPECT_NE(seen.find("=ripper note"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TKEY=Am"), std::string::npos) << seen;
}

TEST(Mp3File, AFrameClaimingMoreThanTheTagRefusesTheWrite) {
  // TIT2 claims 256 MiB inside a tag of a few bytes: the title reads what is there, lenient, but a
  // write would turn the frames after it into title text and lose them.
  auto title = v23_frame("TIT2", 0, 0, latin1("Song"), 0x10000000);
  const auto artist = v23_frame("TPE1", 0, 0, latin1("Ana"));
  // The artist frame lies within the range the title claims, so it is what a rewrite would
  // swallow.
  title.insert(title.end(), artist.begin(), artist.end());
  const auto src = mp3_with(v23_of({title}), "overrun.mp3");
  const auto before = bytes_of(src);
  ASSERT_TRUE(read_mp3(src));
  const auto dst = scratch("overrun-out.mp3");
  auto w = write_mp3(src, dst, {{Field::Title, "New"}});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().display(), kDamagedFrame);
  EXPECT_FALSE(std::filesystem::exists(dst));
  EXPECT_EQ(bytes_of(src), before);
}

// A tag past what the reader takes (64 MiB) would leave a copy whose tags no longer read: the
// write is refused before anything is written.
TEST(Mp3File, ATagPastWhatTheReaderTakesIsRefused) {
  const auto src = fixture("plain.mp3");
  ASSERT_FALSE(src.empty());
  const auto dst = scratch("too-large.mp3");
  // The value alone is as large as the limit, so the frame and tag headers push the tag over it.
  auto r = write_mp3(src, dst, {{Field::Description, std::string(internal::kMaxTag, 'd')}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), kNewTagTooLarge);
  EXPECT_FALSE(std::filesystem::exists(dst));
}

TEST(Mp3Bytes, BytesInMemoryReadAndRetagAsTheFileDoes) {
  const auto tiny = scratch("tiny-bytes.mp3");
  testing::write_bytes(tiny, bytes(std::string("ID3\x04\0\0\x20\0\0\0", 10)));
  Tag tag;
  tag.apply({{Field::Title, "Old"}, {Field::Album, "LP"}});
  auto tail = bytes("TAG");
  tail.resize(128, std::byte{0});
  auto with_tail = tag.to_bytes();
  with_tail.insert(with_tail.end(), tail.begin(), tail.end());
  const std::filesystem::path files[] = {
      fixture("plain.mp3"), mp3_with(with_tail, "tail-bytes.mp3"),  // carries an ID3v1 tail after the audio
      mp3_with(v22({{"XYZ", bytes("?")}}), "odd-bytes.mp3"),        // refused by the writer
      tiny,                                                         // damaged
  };
  for (const auto& path : files) {
    ASSERT_FALSE(path.empty());
    // read_mp3 and write_mp3 are overloaded for paths and bytes, so they are wrapped in generic
    // lambdas that choose by argument type. The second map is empty, which asks for the tags to be
    // removed instead of replaced.
    testing::expect_bytes_like_file(
        path, [](const auto& in) { return read_mp3(in); }, [](const auto&... a) { return write_mp3(a...); },
        {{{Field::Title, "Rain"}, {Field::Artist, "Ana"}}, {}});
  }
}

}  // namespace
}  // namespace quor_core::metadata::id3

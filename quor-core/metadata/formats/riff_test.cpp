#include "quor-core/metadata/formats/riff.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor-core/metadata/formats/id3.hpp"
#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata::riff {
namespace {
using namespace std::string_view_literals;

using testing::bytes;
using testing::bytes_of;
using testing::quoted;
using testing::run;
using testing::scratch;
using Bytes = std::vector<std::byte>;
using ChunkList = std::vector<std::pair<std::string, Bytes>>;

// A chunked file from its chunks; odd bodies get the given pad byte, or none.
Bytes form(const ChunkList& chunks, std::string_view id = "RIFF", std::string_view type = "WAVE",
           bool big = false, std::optional<std::byte> pad = std::byte{0}) {
  Bytes body = bytes(type);
  for (const auto& [cid, data] : chunks) {
    auto b = bytes(cid);
    body.insert(body.end(), b.begin(), b.end());
    if (big)
      metadata::internal::put_be32(body, static_cast<std::uint32_t>(data.size()));
    else
      metadata::internal::put_le32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() % 2 && pad) body.push_back(*pad);
  }
  Bytes out = bytes(id);
  if (big)
    metadata::internal::put_be32(out, static_cast<std::uint32_t>(body.size()));
  else
    metadata::internal::put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

const Bytes kFmt = bytes(std::string("\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0", 16));
const Bytes kData = Bytes(200, std::byte{0x11});

std::filesystem::path file_of(const Bytes& data, const std::string& name = "in.wav") {
  auto path = scratch(name);
  testing::write_bytes(path, data);
  return path;
}

// The chunks of a written file, with their bodies.
ChunkList chunks_of(const std::filesystem::path& path, bool big = false) {
  auto reader = Reader::open(path);
  auto index = internal::chunks(*reader, big);
  ChunkList out;
  for (const auto& c : index->chunks)
    out.emplace_back(std::string(c.id.data(), 4),
                     reader->read_at(c.offset, static_cast<std::size_t>(c.size)).value());
  return out;
}

std::vector<std::string> ids(const ChunkList& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.first);
  return out;
}

Bytes info(const ChunkList& entries) {
  Bytes body = bytes("INFO");
  for (const auto& [id, v] : entries) {
    auto b = bytes(id);
    body.insert(body.end(), b.begin(), b.end());
    metadata::internal::put_le32(body, static_cast<std::uint32_t>(v.size()));
    body.insert(body.end(), v.begin(), v.end());
    if (v.size() % 2) body.push_back(std::byte{0});
  }
  return body;
}

std::filesystem::path written(const std::filesystem::path& src, const TagMap& meta) {
  auto dst = scratch("out.wav");
  auto r = write_wav(src, dst, meta);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return dst;
}

TEST(WavWrite, TitleOnlyAddsInfoIxmlAndId3AtTheEnd) {
  const auto dst = written(file_of(form({{"fmt ", kFmt}, {"data", kData}})), {{Field::Title, "Rain"}});
  const auto out = chunks_of(dst);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"fmt ", "data", "LIST", "iXML", "id3 "}));
  EXPECT_EQ(out[2].second, info({{"INAM", bytes(std::string("Rain\0", 5))}}));
  EXPECT_EQ(metadata::internal::as_text(out[3].second),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n<IXML_VERSION>2.10</IXML_VERSION>\n"
            "<USER>TITLE: Rain</USER>\n</BWFXML>\n");
  EXPECT_EQ(id3::Tag::parse(out[4].second)->meta(), (TagMap{{Field::Title, "Rain"}}));
  EXPECT_EQ(out[1].second, kData);

  auto back = read_wav(dst);
  EXPECT_EQ(back->meta, (TagMap{{Field::Title, "Rain"}}));
  EXPECT_EQ(back->sources, std::vector<std::string>{"ID3"});
}

TEST(WavWrite, BextCarriesTheDescriptionAndKeepsItsOtherBytes) {
  // A description on a file without bext makes a version-1 bext just before "data".
  auto out = chunks_of(
      written(file_of(form({{"fmt ", kFmt}, {"data", kData}})), {{Field::Description, "Caf\u00E9 mix"}}));
  ASSERT_EQ(ids(out)[1], "bext");
  ASSERT_EQ(out[1].second.size(), 602u);
  EXPECT_EQ(metadata::internal::as_text(std::span(out[1].second).first(9)), "Caf? mix\0"sv);
  EXPECT_EQ(out[1].second[346], std::byte{1});

  // Without a description the text is cleared; originator, time reference and history stay.
  Bytes bext(640, std::byte{0});
  std::fill_n(bext.begin(), 10, std::byte{'d'});
  std::fill_n(bext.begin() + 256, 32, std::byte{'o'});
  bext[338] = std::byte{9};
  std::fill(bext.begin() + 602, bext.end(), std::byte{'h'});
  out = chunks_of(
      written(file_of(form({{"fmt ", kFmt}, {"bext", bext}, {"data", kData}})), {{Field::Title, "T"}}));
  Bytes want = bext;
  std::fill_n(want.begin(), 10, std::byte{0});
  EXPECT_EQ(out[1].second, want);

  // A recorder's notes that are not the comment read from the file stay as they were; notes that
  // were the comment are replaced, their line breaks written as line breaks.
  id3::Tag comment;
  comment.apply({{Field::Description, "From ID3"}});
  Bytes notes(602, std::byte{0});
  const auto text = bytes("sTAKE=3\r\nsSCENE=12\r\n");
  std::copy(text.begin(), text.end(), notes.begin());
  out = chunks_of(
      written(file_of(form({{"fmt ", kFmt}, {"bext", notes}, {"data", kData}, {"id3 ", comment.to_bytes()}})),
              {{Field::Description, "New"}}));
  EXPECT_EQ(out[1].second, notes);
  // Removing the description clears such notes as well: kept, they would read back as the
  // description that was just removed.
  const auto removed =
      written(file_of(form({{"fmt ", kFmt}, {"bext", notes}, {"data", kData}, {"id3 ", comment.to_bytes()}})),
              {{Field::Title, "T"}});
  EXPECT_EQ(chunks_of(removed)[1].second, Bytes(602, std::byte{0}));
  EXPECT_EQ(read_wav(removed)->meta, (TagMap{{Field::Title, "T"}}));
  out = chunks_of(written(file_of(form({{"fmt ", kFmt}, {"bext", notes}, {"data", kData}})),
                          {{Field::Description, "sTAKE=4\r\nsSCENE=12"}}));
  EXPECT_EQ(metadata::internal::as_text(std::span(out[1].second).first(19)), "sTAKE=4\r\nsSCENE=12\0"sv);
}

TEST(LegacyText, ChunksThatAreNotUtf8AreReadInTheirPlatformsEncoding) {
  struct Case {
    std::string bytes;
    internal::Legacy legacy;
    const char* want;
  } cases[] = {
      {"Caf\xC3\xA9", internal::Legacy::Windows1252, "Caf\u00E9"},  // valid UTF-8 stays UTF-8
      {"Caf\xE9 \x80 \x93", internal::Legacy::Windows1252, "Caf\u00E9 \u20AC \u201C"},
      {"Caf\x8E \xA5 \xD2", internal::Legacy::MacRoman, "Caf\u00E9 \u2022 \u201C"},
      {std::string("Zo\x91\0\0", 5), internal::Legacy::MacRoman, "Zo\u00EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::chunk_text(bytes(c.bytes), c.legacy), c.want) << c.bytes;
}

TEST(WavWrite, InfoKeepsForeignEntriesAndDisappearsWhenEmpty) {
  auto only_name = form({{"fmt ", kFmt}, {"LIST", info({{"INAM", bytes("Old")}})}, {"data", kData}});
  EXPECT_EQ(ids(chunks_of(written(file_of(only_name), {{Field::Bpm, "90"}}))),
            (std::vector<std::string>{"fmt ", "data", "iXML", "id3 "}));

  auto with_software = form(
      {{"fmt ", kFmt}, {"LIST", info({{"INAM", bytes("Old")}, {"ISFT", bytes("Tool")}})}, {"data", kData}});
  auto out = chunks_of(written(file_of(with_software), {}));
  EXPECT_EQ(ids(out), (std::vector<std::string>{"fmt ", "LIST", "data"}));
  EXPECT_EQ(out[1].second, info({{"ISFT", bytes("Tool")}}));
}

TEST(WavWrite, TheFirstId3ChunkSpeaksForChangedFieldsAndLaterOnesKeepTheRest) {
  id3::Tag old, later;
  old.apply({{Field::Album, "A"}});
  later.apply({{Field::Album, "A"}, {Field::Mood, "Calm"}});
  auto src = form({{"fmt ", kFmt}, {"ID3 ", old.to_bytes()}, {"data", kData}, {"id3 ", old.to_bytes()}});
  auto out = chunks_of(written(file_of(src), {{Field::Title, "T"}}));
  EXPECT_EQ(ids(out), (std::vector<std::string>{"fmt ", "id3 ", "data", "LIST", "iXML"}));
  EXPECT_EQ(id3::Tag::parse(out[1].second)->meta(), (TagMap{{Field::Title, "T"}}));

  // A later chunk that still says something unchanged stays, without the changed field.
  src = form({{"fmt ", kFmt}, {"ID3 ", old.to_bytes()}, {"data", kData}, {"ID32", later.to_bytes()}});
  out = chunks_of(written(file_of(src), {{Field::Title, "T"}, {Field::Mood, "Calm"}}));
  EXPECT_EQ(ids(out), (std::vector<std::string>{"fmt ", "id3 ", "data", "ID32", "LIST", "iXML"}));
  EXPECT_EQ(id3::Tag::parse(out[3].second)->meta(), (TagMap{{Field::Mood, "Calm"}}));

  // Bytes that are no tag make way for one; a tag of an unknown version is not thrown away.
  src = form({{"fmt ", kFmt}, {"id3 ", Bytes(16, std::byte{0})}, {"data", kData}});
  out = chunks_of(written(file_of(src), {{Field::Title, "T"}}));
  EXPECT_EQ(id3::Tag::parse(out[1].second)->meta(), (TagMap{{Field::Title, "T"}}));
  src = form({{"fmt ", kFmt}, {"id3 ", bytes(std::string("ID3\x05\0\0\0\0\0\0", 10))}, {"data", kData}});
  auto r = write_wav(file_of(src), scratch("v5.wav"), {{Field::Title, "T"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), id3::kUnknownVersion);
}

TEST(WavWrite, IxmlUserLinesNamingFieldsAreReplaced) {
  const std::string doc =
      "<?xml version=\"1.0\"?><BWFXML><SCENE>4</SCENE><USER>PUBLISHER: X\nSCENE: 12\n</USER></BWFXML>";
  auto out = chunks_of(written(file_of(form({{"fmt ", kFmt}, {"iXML", bytes(doc)}, {"data", kData}})),
                               {{Field::Publishers, "Y & Co"}}));
  EXPECT_EQ(metadata::internal::as_text(out[1].second),
            "<?xml version=\"1.0\"?><BWFXML><SCENE>4</SCENE><USER>SCENE: 12\nZELV_PUBLISHERS: Y &amp; "
            "Co</USER></BWFXML>");

  const std::string bare = "<BWFXML><NOTE>n</NOTE></BWFXML>";
  out = chunks_of(
      written(file_of(form({{"fmt ", kFmt}, {"iXML", bytes(bare)}, {"data", kData}})), {{Field::Key, "Am"}}));
  EXPECT_EQ(metadata::internal::as_text(out[1].second),
            "<BWFXML><NOTE>n</NOTE><USER>INITIALKEY: Am</USER>\n</BWFXML>");
}

TEST(WavWrite, IxmlUserLinesOfOtherWritersKeepTheirBytes) {
  // Character references, quotes written as entities and a CDATA section are another writer's
  // spelling of their text: a new title leaves them as they were written.
  const std::string user =
      "TAKE_NOTE: caf&#233; &#x2014; &quot;take&quot;\n<![CDATA[MEMO: a & b]]>\r\nTITLE: Old";
  const std::string doc = "<BWFXML><USER>" + user + "</USER></BWFXML>";
  const auto out = chunks_of(written(file_of(form({{"fmt ", kFmt}, {"iXML", bytes(doc)}, {"data", kData}})),
                                     {{Field::Title, "A<B"}}));
  EXPECT_EQ(metadata::internal::as_text(out[1].second),
            "<BWFXML><USER>TAKE_NOTE: caf&#233; &#x2014; &quot;take&quot;\n<![CDATA[MEMO: a & b]]>\r\n"
            "TITLE: A&lt;B</USER></BWFXML>");
  // An old title on the line that closes a CDATA section stays, so the section still closes
  // before the new title and the end of the USER element.
  const std::string wrapped = "<BWFXML><USER><![CDATA[MEMO: m\nTITLE: Old]]></USER></BWFXML>";
  const auto kept = chunks_of(written(
      file_of(form({{"fmt ", kFmt}, {"iXML", bytes(wrapped)}, {"data", kData}})), {{Field::Title, "New"}}));
  EXPECT_EQ(metadata::internal::as_text(kept[1].second),
            "<BWFXML><USER><![CDATA[MEMO: m\nTITLE: Old]]>\nTITLE: New</USER></BWFXML>");
}

TEST(WavWrite, PadBytesAreWrittenAsZero) {
  auto src =
      form({{"fmt ", kFmt}, {"junk", bytes("odd")}, {"data", kData}}, "RIFF", "WAVE", false, std::byte{0xAA});
  const auto out = bytes_of(written(file_of(src), {{Field::Title, "T"}}));
  EXPECT_EQ(out[12 + 8 + 16 + 8 + 3], std::byte{0});
}

// Some writers leave out the pad byte after an odd chunk, and other readers take such files as
// meant; a pad byte that is there, zero or not, is still skipped.
TEST(ChunkIndex, AnOddChunkWithOrWithoutItsPadByteIsReadAsMeant) {
  id3::Tag tag;
  tag.apply({{Field::Album, "Blue"}});
  // "INFO", then INAM "Rain" and IART "Ana": 27 bytes.
  const Bytes list = bytes(std::string_view("INFOINAM\x04\0\0\0RainIART\x03\0\0\0Ana", 27));
  struct Case {
    const char* what;
    std::optional<std::byte> pad;
    ChunkList chunks;
  } cases[] = {
      {"before the audio, no pad", std::nullopt, {{"fmt ", kFmt}, {"LIST", list}, {"data", kData}}},
      {"after the audio, no pad",
       std::nullopt,
       {{"fmt ", kFmt}, {"data", kData}, {"LIST", list}, {"id3 ", tag.to_bytes()}}},
      {"zero pad", std::byte{0}, {{"fmt ", kFmt}, {"LIST", list}, {"data", kData}, {"id3 ", tag.to_bytes()}}},
      {"printable pad",
       std::byte{'x'},
       {{"fmt ", kFmt}, {"LIST", list}, {"data", kData}, {"id3 ", tag.to_bytes()}}},
      {"pad before a chunk of odd size",
       std::byte{0xAA},
       {{"fmt ", kFmt}, {"LIST", list}, {"junk", bytes("odd")}, {"data", kData}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto src = file_of(form(c.chunks, "RIFF", "WAVE", false, c.pad));
    std::vector<std::string> want;
    for (const auto& [id, body] : c.chunks) want.push_back(id);
    const auto found = chunks_of(src);
    EXPECT_EQ(ids(found), want);
    for (std::size_t i = 0; i < found.size() && i < c.chunks.size(); ++i)
      EXPECT_TRUE(found[i].second == c.chunks[i].second) << want[i];
    TagMap meta{{Field::Title, "Rain"}, {Field::Artist, "Ana"}};
    if (std::find(want.begin(), want.end(), "id3 ") != want.end()) meta[Field::Album] = "Blue";
    EXPECT_EQ(read_wav(src)->meta, meta);
    // The copy says the same, with every pad byte in place.
    meta[Field::Title] = "Snow";
    const auto dst = written(src, meta);
    EXPECT_EQ(read_wav(dst)->meta, meta);
    EXPECT_EQ(std::filesystem::file_size(dst) % 2, 0u);
  }

  // Entries of a LIST-INFO body written without their pads are read alike.
  Bytes unpadded = bytes("INFO");
  for (std::string_view value :
       {std::string_view("INAM\x05\0\0\0Rain\0", 13), std::string_view("IART\x03\0\0\0Ana", 11)})
    metadata::internal::put_text(unpadded, value);
  EXPECT_EQ(read_wav(form({{"fmt ", kFmt}, {"LIST", unpadded}, {"data", kData}}))->meta,
            (TagMap{{Field::Title, "Rain"}, {Field::Artist, "Ana"}}));
}

TEST(WavRead, ChunksDecideInOrderId3IxmlInfoBext) {
  id3::Tag tag;
  tag.apply({{Field::Title, "From ID3"}});
  Bytes bext(602, std::byte{0});
  bext[0] = std::byte{'B'};
  auto src = form({{"fmt ", kFmt},
                   {"LIST", info({{"INAM", bytes("From INFO")}, {"IART", bytes(std::string("Ann\0\0", 5))}})},
                   {"bext", bext},
                   {"id3 ", tag.to_bytes()},
                   {"data", kData}});
  auto found = read_wav(src);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->meta,
            (TagMap{{Field::Title, "From ID3"}, {Field::Artist, "Ann"}, {Field::Description, "B"}}));
  EXPECT_EQ(found->sources, (std::vector<std::string>{"ID3", "INFO", "bext"}));

  // A data size of 0xFFFFFFFF without ds64 runs to the end of the file.
  auto open = form({{"fmt ", kFmt}, {"data", kData}});
  open[12 + 8 + 16 + 4] = open[12 + 8 + 16 + 5] = open[12 + 8 + 16 + 6] = open[12 + 8 + 16 + 7] =
      std::byte{0xFF};
  auto reader = Reader::over(open);
  auto index = internal::chunks(reader, false);
  EXPECT_EQ(index->chunks.back().size, kData.size());

  // A streaming recorder's 0 runs to the end too, and a title written to such a file keeps every
  // byte of its audio under a size that says how long it is; an empty "data" before another
  // chunk stays empty.
  auto streamed = form({{"fmt ", kFmt}, {"data", kData}});
  for (int i = 4; i < 8; ++i) streamed[12 + 8 + 16 + i] = std::byte{0};
  auto tagged = chunks_of(written(file_of(streamed), {{Field::Title, "Take 3"}}));
  ASSERT_EQ(ids(tagged), (std::vector<std::string>{"fmt ", "data", "LIST", "iXML", "id3 "}));
  EXPECT_EQ(tagged[1].second, kData);
  auto empty =
      chunks_of(file_of(form({{"fmt ", kFmt}, {"data", {}}, {"LIST", info({{"INAM", bytes("A")}})}})));
  EXPECT_EQ(ids(empty), (std::vector<std::string>{"fmt ", "data", "LIST"}));
}

TEST(WavWrite, RefusesWhatItCannotTag) {
  auto not_wave = file_of(form({{"fmt ", kFmt}}, "RIFF", "AVI "));
  auto r = write_wav(not_wave, scratch("x.wav"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "This file doesn't look like valid audio: not a WAVE file");

  Bytes huge_tag = form({{"fmt ", kFmt}, {"LIST", info({})}});
  metadata::internal::put_text(huge_tag, "bext");
  metadata::internal::put_le32(huge_tag, 17u << 20);
  const auto big = file_of(huge_tag);
  std::filesystem::resize_file(big, huge_tag.size() + (17u << 20));
  r = write_wav(big, scratch("y.wav"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "This file doesn't look like valid audio: a tag chunk is unreasonably large");

  // Just under 4 GiB of audio (a sparse file): the tags would push it over.
  Bytes head = form({{"fmt ", kFmt}});
  metadata::internal::put_text(head, "data");
  metadata::internal::put_le32(head, 0xFFFFFF00u);
  const auto almost = file_of(head);
  std::filesystem::resize_file(almost, head.size() + 0xFFFFFF00ull);
  const auto dst = scratch("over.wav");
  r = write_wav(almost, dst, {{Field::Title, std::string(400, 't')}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "This WAV would be over 4 GB with its tags. Convert it to RF64 first.");
  EXPECT_FALSE(std::filesystem::exists(dst));
  std::filesystem::remove(almost);
  std::filesystem::remove(big);
}

TEST(WavLoudness, WritesHundredthsAtTheirOffsets) {
  struct Case {
    std::optional<double> value;
    std::int16_t want;
  } cases[] = {{-23.004, -2300}, {-0.005, -1},           {327.67, 32766},
               {-400.0, -32767}, {std::nullopt, 0x7FFF}, {std::nan(""), 0x7FFF}};
  const auto src = file_of(form({{"fmt ", kFmt}, {"data", kData}}));
  for (const auto& c : cases) {
    const auto dst = scratch("loud.wav");
    ASSERT_TRUE(write_wav_loudness(src, dst, {c.value, 5.0, -1.0, std::nullopt, -20.0}));
    const auto out = chunks_of(dst);
    ASSERT_EQ(ids(out), (std::vector<std::string>{"fmt ", "bext", "data"}));
    const auto& b = out[1].second;
    auto at = [&](std::size_t i) {
      return static_cast<std::int16_t>(std::to_integer<int>(b[i]) | (std::to_integer<int>(b[i + 1]) << 8));
    };
    EXPECT_EQ(at(346), 2);
    EXPECT_EQ(at(412), c.want) << (c.value ? *c.value : 0.0);
    EXPECT_EQ(at(414), 500);
    EXPECT_EQ(at(416), -100);
    EXPECT_EQ(at(418), 0x7FFF);
    EXPECT_EQ(at(420), -2000);
  }
  auto same = write_wav_loudness(src, src, {});
  ASSERT_FALSE(same);
  EXPECT_EQ(
      same.error().display(),
      "Zelv writes the loudness into a new copy, so the copy can't replace the file it is made from. Choose "
      "another name or folder for it.");
}

TEST(WavFiles, OutsideReadersSeeTheTagsAndTheAudioIsUnchanged) {
  for (const char* name : {"plain.wav", "plain.rf64.wav"}) {
    const auto src = testing::fixture(name);
    ASSERT_FALSE(src.empty()) << name;
    const auto dst = written(src, {{Field::Title, "Rain"},
                                   {Field::Artist, "Ana"},
                                   {Field::Genre, "Ambient"},
                                   {Field::Description, "Calm"}});
    EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src)) << name;
    const auto seen = run("exiftool -s -s -s -Title -Artist -Genre -Description " + quoted(dst));
    EXPECT_EQ(seen, "Rain\nAna\nAmbient\nCalm\n") << name;
  }
  // The 64-bit form keeps its markers and carries the new sizes in ds64.
  const auto dst = written(testing::fixture("plain.rf64.wav"), {{Field::Title, "Rain"}});
  const auto out = bytes_of(dst);
  EXPECT_EQ(metadata::internal::as_text(std::span(out).first(4)), "RF64");
  EXPECT_EQ(metadata::internal::le32(out, 4), 0xFFFFFFFFu);
  const auto chunks = chunks_of(dst);
  ASSERT_EQ(chunks[0].first, "ds64");
  EXPECT_EQ(metadata::internal::le64(chunks[0].second, 0), out.size() - 8);
  for (const auto& [id, body] : chunks) {
    if (id == "data") {
      EXPECT_EQ(metadata::internal::le64(chunks[0].second, 8), body.size());
    }
  }
}

// A 64-bit form that lacks its ds64 chunk has nothing to size a marked data chunk: the copy keeps
// plain sizes, so the tags written after the audio stay chunks of their own and read back.
TEST(WavFiles, A64BitFormWithoutDs64KeepsPlainSizes) {
  // No ds64 at all, and one too short to hold the sizes.
  for (const auto& src :
       {form({{"fmt ", kFmt}, {"data", kData}}, "RF64"),
        form({{"ds64", Bytes(8, std::byte{0})}, {"fmt ", kFmt}, {"data", kData}}, "RF64")}) {
    const auto dst = written(file_of(src), {{Field::Title, "Rain"}});
    const auto out = bytes_of(dst);
    EXPECT_EQ(metadata::internal::as_text(std::span(out).first(4)), "RF64");
    EXPECT_EQ(metadata::internal::le32(out, 4), out.size() - 8);
    for (const auto& [id, body] : chunks_of(dst)) {
      if (id != "data") continue;
      EXPECT_EQ(body, kData);
    }
    auto back = read_wav(dst);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->meta.at(Field::Title), "Rain");
  }
}

// ds64 sizes only the first data chunk: a second one keeps its own size in the copy, so the
// chunks after it are found.
TEST(WavFiles, ASecondDataChunkOfA64BitFormKeepsItsOwnSize) {
  const auto src = form(
      {{"ds64", Bytes(28, std::byte{0})}, {"fmt ", kFmt}, {"data", kData}, {"data", Bytes(50, std::byte{7})}},
      "RF64");
  const auto dst = written(file_of(src), {{Field::Title, "Rain"}});
  std::vector<std::uint64_t> sizes;
  for (const auto& [id, body] : chunks_of(dst))
    if (id == "data") sizes.push_back(body.size());
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{kData.size(), 50}));
  auto back = read_wav(dst);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->meta.at(Field::Title), "Rain");
}

// --- AIFF -------------------------------------------------------------------------------------

const Bytes kComm = Bytes(18, std::byte{1});
const Bytes kSsnd = Bytes(108, std::byte{2});

std::filesystem::path aiff_out(const Bytes& src, const TagMap& meta) {
  auto dst = scratch("out.aiff");
  auto r = write_aiff(file_of(src, "in.aiff"), dst, meta);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return dst;
}

TEST(AiffWrite, ChangedTextChunksKeepTheirPlaceAndId3IsRenamed) {
  // The title changes in its place; the artist, which the map no longer holds, goes; the
  // annotation stays as it was.
  auto src = form({{"COMM", kComm},
                   {"NAME", bytes("Old")},
                   {"AUTH", bytes("Al")},
                   {"ANNO", bytes("a note")},
                   {"SSND", kSsnd}},
                  "FORM", "AIFF", true);
  auto out = chunks_of(aiff_out(src, {{Field::Title, "New"}}), true);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"COMM", "NAME", "ANNO", "SSND", "ID3 "}));
  EXPECT_EQ(out[1].second, bytes("New"));

  id3::Tag tag;
  tag.apply({{Field::Album, "A"}});
  src = form({{"FVER", Bytes(4, std::byte{3})}, {"COMM", kComm}, {"id3 ", tag.to_bytes()}, {"SSND", kSsnd}},
             "FORM", "AIFC", true);
  const auto dst = aiff_out(src, {{Field::Artist, "Bo"}});
  const auto whole = bytes_of(dst);
  EXPECT_EQ(metadata::internal::as_text(std::span(whole).subspan(8, 4)), "AIFC");
  out = chunks_of(dst, true);
  EXPECT_EQ(ids(out), (std::vector<std::string>{"FVER", "COMM", "ID3 ", "SSND", "AUTH"}));
  EXPECT_EQ(id3::Tag::parse(out[2].second)->meta(), (TagMap{{Field::Artist, "Bo"}}));
  // "Bo" is even; an odd NAME gets a zero pad byte (the form size counts it).
  const auto odd = bytes_of(
      aiff_out(form({{"COMM", kComm}, {"SSND", kSsnd}}, "FORM", "AIFF", true), {{Field::Title, "Odd"}}));
  EXPECT_EQ(metadata::internal::be32(odd, 4) + 8, odd.size());

  auto r = write_aiff(file_of(form({}, "RIFF", "WAVE")), scratch("x.aiff"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "This file doesn't look like valid audio: not an AIFF file");
}

TEST(AiffRead, Id3FirstThenTextChunks) {
  id3::Tag tag;
  tag.frames.push_back(id3::internal::text_frame("TDRC", {"2020"}));
  auto src = form({{"COMM", kComm}, {"NAME", bytes("Name")}, {"ID3 ", tag.to_bytes()}, {"SSND", kSsnd}},
                  "FORM", "AIFF", true);
  auto found = read_aiff(src);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->meta, (TagMap{{Field::Title, "Name"}}));
  EXPECT_EQ(found->sources, (std::vector<std::string>{"ID3", "AIFF text"}));
}

TEST(AiffFiles, OutsideReadersSeeTheTagsAndTheAudioIsUnchanged) {
  const auto src = testing::fixture("plain.aiff");
  ASSERT_FALSE(src.empty());
  const auto dst = scratch("tagged.aiff");
  ASSERT_TRUE(write_aiff(src, dst, {{Field::Title, "Rain"}, {Field::Artist, "Ana"}, {Field::Mood, "Calm"}}));
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src));
  const auto seen = testing::mutagen_tags(dst);
  for (const char* line : {"TIT2=Rain", "TPE1=Ana", "TMOO=Calm"})
    EXPECT_NE(seen.find(line), std::string::npos) << seen;
  EXPECT_EQ(read_aiff(dst)->meta.at(Field::Mood), "Calm");
}

// A value long enough to take a tag chunk past what the readers take (16 MiB) would leave a file
// whose tags no longer read, here or in the table afterwards: the write is refused instead, and a
// long value that fits reads back whole.
TEST(RiffWrite, ATagChunkPastWhatTheReaderTakesIsRefused) {
  const std::string too_long(internal::kMaxTagChunk, 'd');
  const Bytes wav = form({{"fmt ", kFmt}, {"data", kData}});
  const Bytes aiff = form({{"COMM", kComm}, {"SSND", kSsnd}}, "FORM", "AIFF", true);
  for (const auto& [field, name] : {std::pair{Field::Description, "description"}, {Field::Title, "title"}}) {
    auto w = write_wav(wav, {{field, too_long}});
    ASSERT_FALSE(w) << name;
    EXPECT_EQ(w.error().display(), kWavTagsTooLarge) << name;
    auto a = write_aiff(aiff, {{field, too_long}});
    ASSERT_FALSE(a) << name;
    EXPECT_EQ(a.error().display(), kAiffTagsTooLarge) << name;
  }
  const std::string fits(internal::kMaxTagChunk / 2, 'd');
  auto w = write_wav(wav, {{Field::Description, fits}});
  ASSERT_TRUE(w);
  EXPECT_EQ(read_wav(*w)->meta.at(Field::Description), fits);
  auto a = write_aiff(aiff, {{Field::Title, fits}});
  ASSERT_TRUE(a);
  EXPECT_EQ(read_aiff(*a)->meta.at(Field::Title), fits);
}

// Bytes behind the end the form's size gives are no chunk: some taggers append an ID3v1 tag
// there. Every writer puts them back as they were, behind the form and outside its size. A size
// that can't be trusted (a recorder's that was never patched, one that cuts the audio or leaves
// tags behind it) keeps the chunks running to the end of the file.
TEST(FormEnd, BytesBehindATrustedFormStayBehindIt) {
  const Bytes id3v1 = [] {
    Bytes t = bytes("TAG");
    for (std::string_view field : {"Song Title Here", "The Artist", "The Album"}) {
      auto b = bytes(field);
      b.resize(30, std::byte{0});
      t.insert(t.end(), b.begin(), b.end());
    }
    auto rest = bytes("2026Comment");
    t.insert(t.end(), rest.begin(), rest.end());
    t.resize(127, std::byte{0});
    t.push_back(std::byte{12});
    return t;
  }();
  const Bytes junk = bytes(std::string_view("JUNK\x04\0\0\0abcd", 12));
  const Bytes wav = form({{"fmt ", kFmt}, {"data", kData}});
  auto with_size = [](Bytes b, std::uint32_t size) {
    std::vector<std::byte> field;
    metadata::internal::put_le32(field, size);
    std::copy(field.begin(), field.end(), b.begin() + 4);
    return b;
  };
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // An RF64 whose ds64 carries `form_size` (none: the real one) and whose 32-bit field holds
  // `field`.
  auto rf64 = [&](std::optional<std::uint64_t> form_size, std::uint32_t field) {
    Bytes b = form({{"ds64", Bytes(28, std::byte{0})}, {"fmt ", kFmt}, {"data", kData}}, "RF64");
    Bytes sizes;
    metadata::internal::put_le64(sizes, form_size.value_or(b.size() - 8));
    metadata::internal::put_le64(sizes, kData.size());
    std::copy(sizes.begin(), sizes.end(), b.begin() + 20);
    return with_size(b, field);
  };
  const Bytes stray_list = [] {
    Bytes b = bytes("LIST");
    const Bytes body = info({{"INAM", bytes(std::string("Old\0", 4))}});
    metadata::internal::put_le32(b, static_cast<std::uint32_t>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
  }();
  const Bytes rf64_form = rf64(std::nullopt, 0xFFFFFFFFu);
  const Bytes aiff = form({{"COMM", kComm}, {"SSND", kSsnd}}, "FORM", "AIFF", true);
  struct Case {
    const char* what;
    Bytes source;
    Bytes tail;  // what the copy must hold behind its form; empty: the form takes in everything
    bool big = false;
  } cases[] = {
      {"an ID3v1 tag", cat(wav, id3v1), id3v1},
      {"arbitrary bytes", cat(wav, bytes("GARBAGE-AFTER-RIFF")), bytes("GARBAGE-AFTER-RIFF")},
      {"too few bytes for a header", cat(wav, bytes("ABCDEF")), bytes("ABCDEF")},
      {"a whole chunk no reader uses", cat(wav, junk), junk},
      {"an RF64 sized by its ds64", cat(rf64_form, id3v1), id3v1},
      {"an AIFF with an ID3v1 tag", cat(aiff, id3v1), id3v1, true},
      {"form size 0", with_size(cat(wav, junk), 0), {}},
      {"form size 0xFFFFFFFF", with_size(cat(wav, junk), 0xFFFFFFFFu), {}},
      {"form size past the end", with_size(cat(wav, junk), static_cast<std::uint32_t>(wav.size() + 100)), {}},
      {"a form that ends where the audio begins", with_size(cat(wav, junk), 4 + 24 + 8), {}},
      {"tags behind the form", cat(wav, stray_list), {}},
      {"an RF64 whose ds64 says otherwise",
       cat(rf64(0, static_cast<std::uint32_t>(rf64_form.size() - 8)), junk),
       {}},
  };
  // The size the copy's form declares: its 32-bit field, or the ds64 one behind the marker.
  auto declared = [](const std::filesystem::path& path, bool big) -> std::uint64_t {
    const auto out = bytes_of(path);
    const std::uint32_t field = big ? metadata::internal::be32(out, 4) : metadata::internal::le32(out, 4);
    if (metadata::internal::as_text(std::span(out).first(4)) == "RF64" && field == 0xFFFFFFFFu)
      return metadata::internal::le64(std::span(out).subspan(20, 8), 0);
    return field;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::filesystem::path> copies;
    if (c.big) {
      copies.push_back(aiff_out(c.source, {{Field::Title, "Rain"}}));
    } else {
      const auto src = file_of(c.source);
      copies.push_back(written(src, {{Field::Title, "Rain"}}));
      const auto loud = scratch("loud.wav");
      BextLoudness loudness;
      loudness.value = -23.0;
      ASSERT_TRUE(write_wav_loudness(src, loud, loudness));
      copies.push_back(loud);
    }
    for (const auto& copy : copies) {
      SCOPED_TRACE(copy.filename().string());
      const auto out = bytes_of(copy);
      if (out.size() < c.tail.size()) {
        ADD_FAILURE() << "the copy is shorter than the bytes behind the form";
        continue;
      }
      EXPECT_TRUE(
          std::equal(c.tail.begin(), c.tail.end(), out.end() - static_cast<std::ptrdiff_t>(c.tail.size())))
          << "the bytes behind the form changed";
      EXPECT_EQ(declared(copy, c.big), out.size() - 8 - c.tail.size());
      for (const auto& [id, body] : chunks_of(copy, c.big)) {
        if (id != "data" && id != "SSND") continue;
        EXPECT_TRUE(body == (c.big ? kSsnd : kData)) << id;
      }
    }
    if (!c.big) {
      const auto back = read_wav(copies[0]);
      EXPECT_EQ(back ? back->meta : TagMap{}, (TagMap{{Field::Title, "Rain"}}));
    }
  }
}

TEST(RiffBytes, BytesInMemoryReadAndRetagAsTheFileDoes) {
  id3::Tag tag;
  tag.apply({{Field::Album, "Blue"}});
  Bytes bext(602, std::byte{0});
  bext[0] = std::byte{'B'};
  const std::vector<TagMap> maps = {{{Field::Title, "Rain"}, {Field::Description, "Take 2"}}, {}};
  const std::filesystem::path wavs[] = {
      testing::fixture("plain.wav"),
      testing::fixture("plain.rf64.wav"),
      file_of(form({{"fmt ", kFmt},
                    {"LIST", info({{"INAM", bytes("Old")}})},
                    {"bext", bext},
                    {"id3 ", tag.to_bytes()},
                    {"data", kData}})),
      file_of(form({{"fmt ", kFmt}}, "RIFF", "AVI ")),           // refused by the writer
      file_of(bytes(std::string_view("RIFF\x04\0\0\0WA", 10))),  // ends inside its own header
  };
  for (const auto& path : wavs) {
    ASSERT_FALSE(path.empty());
    testing::expect_bytes_like_file(
        path, [](const auto& in) { return read_wav(in); }, [](const auto&... a) { return write_wav(a...); },
        maps);
  }
  const std::filesystem::path aiffs[] = {
      testing::fixture("plain.aiff"), testing::fixture("plain.aifc"),
      file_of(form({{"NAME", bytes("Name")}, {"ID3 ", tag.to_bytes()}}, "FORM", "AIFF", true)),
      file_of(form({{"fmt ", kFmt}, {"data", kData}})),  // a WAV, refused by the writer
  };
  for (const auto& path : aiffs) {
    ASSERT_FALSE(path.empty());
    testing::expect_bytes_like_file(
        path, [](const auto& in) { return read_aiff(in); }, [](const auto&... a) { return write_aiff(a...); },
        maps);
  }

  // The loudness copy in memory is the one written to a file.
  BextLoudness loudness;
  loudness.value = -23.0;
  for (const auto& path : {wavs[0], wavs[2]}) {
    const auto dst = scratch("loud.wav");
    ASSERT_TRUE(write_wav_loudness(path, dst, loudness));
    auto in_memory = write_wav_loudness(bytes_of(path), loudness);
    ASSERT_TRUE(in_memory);
    EXPECT_TRUE(*in_memory == bytes_of(dst));
  }
}

}  // namespace
}  // namespace quor_core::metadata::riff

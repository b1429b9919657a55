#include "quor-core/metadata/formats/vorbis.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "quor-core/base/hash.hpp"
#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata::vorbis {
namespace {

using testing::bytes;
using testing::bytes_of;
using testing::fixture;
using testing::quoted;
using testing::run;
using testing::scratch;
using Bytes = std::vector<std::byte>;
using Entries = std::vector<std::pair<std::string, std::string>>;

Bytes block(std::string_view vendor, const std::vector<std::string>& comments,
            std::optional<std::uint32_t> count = {}) {
  Bytes out;
  metadata::internal::put_le32(out, static_cast<std::uint32_t>(vendor.size()));
  metadata::internal::put_text(out, vendor);
  metadata::internal::put_le32(out, count.value_or(static_cast<std::uint32_t>(comments.size())));
  for (const auto& c : comments) {
    metadata::internal::put_le32(out, static_cast<std::uint32_t>(c.size()));
    metadata::internal::put_text(out, c);
  }
  return out;
}

TEST(VorbisComments, ParsesKeysUpperCasedAndValuesWhole) {
  auto c = Comments::parse(block("lib", {"encoder=x", "TITLE=a=b", "no equals", "Genre=Rock"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->vendor, "lib");
  EXPECT_EQ(c->entries, (Entries{{"ENCODER", "x"}, {"TITLE", "a=b"}, {"GENRE", "Rock"}}));
  c->apply({});
  EXPECT_EQ(c->to_bytes(), block("lib", {"ENCODER=x"}));

  // A count one too high: the whole comments are there to read, and the block says it is damaged.
  auto short_count = Comments::parse(block("lib", {"A=1", "B=2"}, 3));
  ASSERT_TRUE(short_count);
  EXPECT_TRUE(short_count->damaged);
  EXPECT_EQ(short_count->entries, (Entries{{"A", "1"}, {"B", "2"}}));
  EXPECT_FALSE(c->damaged);
  EXPECT_FALSE(Comments::parse(bytes("\x09\0\0\0abc")));
  EXPECT_EQ(Comments::parse(block("", {}))->to_bytes(), block("Zelv Audio", {}));
  auto damaged = Comments::parse(block("v", {"X=caf\xC3"}));
  EXPECT_EQ(damaged->to_bytes(), block("v", {"X=caf\xEF\xBF\xBD"}));
}

TEST(VorbisComments, KeepsAtMostTheFirstHundredThousand) {
  std::vector<std::string> many(100002, "K=v");
  auto c = Comments::parse(block("v", many));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entries.size(), 100000u);
}

TEST(VorbisComments, PrimaryKeysFirstThenOtherNames) {
  struct Case {
    std::vector<std::string> comments;
    TagMap want;
  } cases[] = {
      {{"GENRE=Rock", "GENRE=Pop"}, {{Field::Genre, "Rock, Pop"}}},
      {{"COMPOSER=A", "COMPOSER=B"}, {{Field::Composers, "A; B"}}},
      {{"ZELV_COMPOSERS=A 100%", "COMPOSER=A"}, {{Field::Composers, "A 100%"}}},
      {{"ZELV_PUBLISHERS=  ", "PUBLISHER=P", "ORGANIZATION=O", "LABEL=L"}, {{Field::Publishers, "P; O; L"}}},
      {{"COMMENT=c", "DESCRIPTION=d"}, {{Field::Description, "d"}}},
      {{"ITUNESADVISORY=4"}, {{Field::Explicit, "Yes"}}},
      {{"ITUNESADVISORY=sometimes"}, {{Field::Explicit, "sometimes"}}},
      // Names other programs use are read too, so that rewriting a file keeps their values.
      {{"TEMPO=128", "NOTE=n", "VERSION=Radio edit", "EXPLICIT=clean", "TKEY=Am"},
       {{Field::Description, "n"},
        {Field::Bpm, "128"},
        {Field::Key, "Am"},
        {Field::VersionType, "Radio edit"},
        {Field::Explicit, "No"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Comments::parse(block("v", c.comments))->meta(), c.want) << c.comments[0];
}

TEST(VorbisComments, ApplyWritesEveryFieldUnderItsKeys) {
  auto c = *Comments::parse(block("v", {"ENCODER=x", "TEMPO=90", "COMPOSER=Old", "LABEL=Old"}));
  const TagMap meta{{Field::Composers, "A (PRS) 50%; B 50%"},
                    {Field::Isrc, "gb-abc-26-00012"},
                    {Field::Genre, "Rock, Pop"},
                    {Field::Explicit, "Yes"},
                    {Field::Bpm, "90"}};
  c.apply(meta);
  EXPECT_EQ(c.entries, (Entries{{"ENCODER", "x"},
                                {"COMPOSER", "A"},
                                {"COMPOSER", "B"},
                                {"ZELV_COMPOSERS", "A (PRS) 50%; B 50%"},
                                {"ISRC", "GBABC2600012"},
                                {"BPM", "90"},
                                {"GENRE", "Rock"},
                                {"GENRE", "Pop"},
                                {"ITUNESADVISORY", "1"}}));
  auto back = Comments::parse(c.to_bytes())->meta();
  EXPECT_EQ(back.at(Field::Composers), "A (PRS) 50%; B 50%");
  EXPECT_EQ(back.at(Field::Isrc), "GBABC2600012");
  EXPECT_EQ(back.at(Field::Genre), "Rock, Pop");
  EXPECT_EQ(back.at(Field::Explicit), "Yes");
}

TEST(VorbisComments, OtherNamesTheTableNeverShowedStayWhenTheirFieldIsWritten) {
  struct Case {
    std::vector<std::string> comments;
    TagMap meta;
    Entries want;
  } cases[] = {
      // The table showed "liner text" and "Am"; the ripper's note and the other key were never seen.
      {{"COMMENT=ripper note", "DESCRIPTION=liner text"},
       {{Field::Description, "New"}},
       {{"COMMENT", "ripper note"}, {"DESCRIPTION", "New"}}},
      {{"INITIALKEY=Am", "KEY=C"}, {{Field::Key, "Em"}}, {{"KEY", "C"}, {"INITIALKEY", "Em"}}},
      // An other name that gave the shown value is replaced by the field's own key.
      {{"COMMENT=only note"}, {{Field::Description, "New"}}, {{"DESCRIPTION", "New"}}},
      {{"DESCRIPTION=  ", "NOTE=n"}, {{Field::Description, "d"}}, {{"DESCRIPTION", "d"}}},
      // Names a writer stores beside the full value are parts of what was shown.
      {{"ZELV_COMPOSERS=A 50%; B 50%", "COMPOSER=A", "COMPOSER=B", "COMPOSER=Ghost"},
       {{Field::Composers, "C"}},
       {{"COMPOSER", "Ghost"}, {"COMPOSER", "C"}, {"ZELV_COMPOSERS", "C"}}},
      // Removing a field keeps an unseen other name too.
      {{"INITIALKEY=Am", "TKEY=F#"}, {}, {{"TKEY", "F#"}}},
  };
  for (const auto& c : cases) {
    auto comments = *Comments::parse(block("v", c.comments));
    FieldSet fields;
    for (const auto& [f, v] : comments.meta()) put(fields, f);
    for (const auto& [f, v] : c.meta) put(fields, f);
    comments.apply(c.meta, fields);
    EXPECT_EQ(comments.entries, c.want) << c.comments[0];
  }
}

// --- FLAC -------------------------------------------------------------------------------------

std::vector<int> block_types(const std::filesystem::path& path) {
  auto reader = Reader::open(path);
  auto head = internal::read_flac_blocks(*reader, path);
  std::vector<int> out;
  for (const auto& b : head->blocks) out.push_back(b.type);
  return out;
}

// A FLAC file rebuilt from the fixture with other metadata blocks.
std::filesystem::path flac_with(const std::vector<MetaBlock>& blocks, const Bytes& prefix = {}) {
  const auto src = fixture("plain.flac");
  auto reader = Reader::open(src);
  auto head = internal::read_flac_blocks(*reader, src);
  Bytes out = prefix;
  metadata::internal::put_text(out, "fLaC");
  std::vector<MetaBlock> all{head->blocks[0]};
  all.insert(all.end(), blocks.begin(), blocks.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto n = all[i].body.size();
    out.insert(out.end(),
               {static_cast<std::byte>(all[i].type | (i + 1 == all.size() ? 0x80 : 0)),
                static_cast<std::byte>(n >> 16), static_cast<std::byte>(n >> 8), static_cast<std::byte>(n)});
    out.insert(out.end(), all[i].body.begin(), all[i].body.end());
  }
  Bytes rest(static_cast<std::size_t>(std::filesystem::file_size(src) - reader->position()));
  EXPECT_TRUE(reader->read_exact(rest));
  out.insert(out.end(), rest.begin(), rest.end());
  const auto path = scratch("in.flac");
  testing::write_bytes(path, out);
  return path;
}

// The padding gives or takes what the comment blocks grow or shrink by, when it can, so that the
// audio frames stay where they lie; padding too small for that stays as it is.
TEST(FlacFile, CommentBlockTakesThePlaceOfTheFirstAndPaddingKeepsTheAudioInPlace) {
  const MetaBlock padding{1, Bytes(100, std::byte{0})};
  const MetaBlock old_a{4, block("old", {"TITLE=A", "ENCODER=e"})}, old_b{4, block("old", {"TITLE=B"})};
  auto padding_length = [](const std::filesystem::path& p) {
    const auto listed = run("metaflac --list --block-type=PADDING " + quoted(p));
    const auto at = listed.find("length: ");
    return at == std::string::npos ? std::string() : listed.substr(at + 8, listed.find('\n', at) - at - 8);
  };

  // No comment block: one appears right after the stream information, the last flag moves.
  auto src = flac_with({padding});
  auto dst = scratch("a.flac");
  ASSERT_TRUE(write_flac(src, dst, {{Field::Title, "T"}}));
  EXPECT_EQ(block_types(dst), (std::vector<int>{0, 4, 1}));
  const auto added = 4 + block("Zelv Audio", {"TITLE=T"}).size();
  EXPECT_EQ(bytes_of(dst).size(), bytes_of(src).size());
  EXPECT_EQ(padding_length(dst), std::to_string(100 - added));
  auto found = read_flac(dst);
  EXPECT_EQ(found->meta, (TagMap{{Field::Title, "T"}}));
  EXPECT_EQ(found->sources, std::vector<std::string>{"Vorbis comments"});
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src));

  // Two comment blocks come out as one in the place of the first; the padding takes the rest.
  src = flac_with({padding, old_a, old_b});
  dst = scratch("b.flac");
  ASSERT_TRUE(write_flac(src, dst, {{Field::Title, "New"}}));
  EXPECT_EQ(block_types(dst), (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(bytes_of(dst).size(), bytes_of(src).size());
  EXPECT_EQ(read_flac(dst)->meta, (TagMap{{Field::Title, "New"}}));
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src));
  const auto listed = run("metaflac --list --block-type=VORBIS_COMMENT " + quoted(dst));
  EXPECT_NE(listed.find("vendor string: old"), std::string::npos) << listed;
  EXPECT_NE(listed.find("comment[0]: ENCODER=e"), std::string::npos) << listed;
  EXPECT_NE(listed.find("comment[1]: TITLE=New"), std::string::npos) << listed;
  const auto merged = 4 + block("old", {"ENCODER=e", "TITLE=New"}).size();
  EXPECT_EQ(padding_length(dst),
            std::to_string(100 + 4 + old_a.body.size() + 4 + old_b.body.size() - merged));

  // Padding too small to hold the new block stays, and the file grows.
  src = flac_with({MetaBlock{1, Bytes(4, std::byte{0})}});
  dst = scratch("c.flac");
  ASSERT_TRUE(write_flac(src, dst, {{Field::Title, "T"}}));
  EXPECT_EQ(bytes_of(dst).size(), bytes_of(src).size() + added);
  EXPECT_EQ(padding_length(dst), "4");
}

TEST(FlacFile, LeadingId3TagIsKeptByteForByte) {
  Bytes id3 = bytes(std::string("ID3\x03\0\0\0\0\0\x0A", 10));
  id3.resize(20, std::byte{0x2A});
  const auto src = flac_with({}, id3);
  const auto dst = scratch("id3.flac");
  ASSERT_TRUE(write_flac(src, dst, {{Field::Artist, "Ana"}}));
  const auto out = bytes_of(dst);
  EXPECT_TRUE(std::equal(id3.begin(), id3.end(), out.begin()));
  EXPECT_EQ(metadata::internal::as_text(std::span(out).subspan(20, 4)), "fLaC");
  EXPECT_EQ(read_flac(dst)->meta, (TagMap{{Field::Artist, "Ana"}}));
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(fixture("plain.flac")));

  const auto bad = scratch("bad.flac");
  testing::write_bytes(bad, bytes("RIFF0000WAVE"));
  EXPECT_EQ(read_flac(bad).error().display(), "This file doesn't look like valid audio: not a FLAC file");
}

// --- Ogg --------------------------------------------------------------------------------------

std::vector<Page> pages_of(const std::filesystem::path& path) {
  auto reader = Reader::open(path);
  std::vector<Page> out;
  while (auto page = internal::read_page(*reader)) {
    if (!*page) break;
    out.push_back(std::move(**page));
  }
  return out;
}

TEST(OggPages, EveryPageOfAnEncodersFileCarriesTheChecksumWeCompute) {
  // Every page of an encoder's file carries exactly the checksum we compute for it.
  for (const auto& p : pages_of(fixture("plain.ogg"))) {
    auto again = p.to_bytes();
    EXPECT_EQ(metadata::internal::le32(again, 22), hash::ogg_crc([&] {
                auto zeroed = again;
                std::fill_n(zeroed.begin() + 22, 4, std::byte{0});
                return zeroed;
              }()));
  }
}

TEST(OggPages, LacingAndContinuationFlags) {
  // A packet of exactly 255 × 2 bytes ends with a lacing value of 0.
  auto pages = internal::paginate({Bytes(510, std::byte{1})}, 7, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].segments, (std::vector<std::uint8_t>{255, 255, 0}));
  EXPECT_EQ(pages[0].sequence, 1u);

  // A page full of one packet that goes on: granule -1, and the next page is a continuation.
  pages = internal::paginate({Bytes(255 * 255 + 10, std::byte{1}), Bytes(5, std::byte{2})}, 7, 1);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].granule, ~std::uint64_t{0});
  EXPECT_EQ(pages[0].header_type, 0);
  EXPECT_EQ(pages[1].header_type, 1);
  EXPECT_EQ(pages[1].granule, 0u);
  EXPECT_EQ(pages[1].sequence, 2u);

  // A full page on which the first packet ends and the next begins has granule 0.
  pages = internal::paginate({Bytes(255 * 253 + 10, std::byte{1}), Bytes(600, std::byte{2})}, 7, 0);
  ASSERT_EQ(pages[0].segments.size(), 255u);
  EXPECT_EQ(pages[0].granule, 0u);
  EXPECT_EQ(pages[1].header_type, 1);
}

TEST(OggFile, GrowingCommentsShiftLaterPagesAndKeepGranules) {
  const auto src = fixture("plain.ogg");
  ASSERT_FALSE(src.empty());
  const auto dst = scratch("big.ogg");
  ASSERT_TRUE(write_ogg(src, dst, {{Field::Title, "Rain"}, {Field::Description, std::string(70000, 'd')}}));
  const auto before = pages_of(src), after = pages_of(dst);
  ASSERT_EQ(after.size(), before.size() + 1);
  for (std::size_t i = 3; i < before.size(); ++i) {
    EXPECT_EQ(after[i + 1].sequence, before[i].sequence + 1);
    EXPECT_EQ(after[i + 1].granule, before[i].granule);
    EXPECT_EQ(after[i + 1].header_type, before[i].header_type);
  }
  EXPECT_EQ(after[0].header_type, 2);
  int status = -1;
  const auto report = run("ogginfo " + quoted(dst), &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(report.find("TITLE=Rain"), std::string::npos);
  EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src));
  auto back = read_ogg(dst);
  EXPECT_EQ(back->meta.at(Field::Title), "Rain");
  EXPECT_NE(run("vorbiscomment -l " + quoted(dst)).find("\nTITLE=Rain\n"), std::string::npos);
}

TEST(OggFile, RefusesLayoutsItCannotRetag) {
  const auto src = fixture("plain.ogg");
  auto pages = pages_of(src);
  auto save = [&](const std::vector<Page>& list) {
    Bytes out;
    for (auto p : list) {
      p.checksum.reset();  // pages changed below get their own
      auto b = p.to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
    const auto path = scratch("odd.ogg");
    testing::write_bytes(path, out);
    return path;
  };
  // A chained file: a later page of another stream. Nothing is left at the destination.
  auto chained = pages;
  chained.back().serial ^= 1;
  auto dst = scratch("chained-out.ogg");
  auto r = write_ogg(save(chained), dst, {{Field::Title, "T"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Ogg files with more than one stream can't be tagged.");
  EXPECT_FALSE(std::filesystem::exists(dst));

  // The setup packet sharing its last page with the first audio packet.
  // (The encoder puts the identification packet on page 0, the other two on page 1.)
  ASSERT_GE(pages.size(), 3u);
  auto shared = pages;
  auto& setup_page = shared[1];
  for (auto s : shared[2].segments) setup_page.segments.push_back(s);
  setup_page.body.insert(setup_page.body.end(), shared[2].body.begin(), shared[2].body.end());
  shared.erase(shared.begin() + 2);
  r = write_ogg(save(shared), scratch("shared-out.ogg"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "This Ogg file's headers are laid out in a way Zelv can't retag safely.");

  // Header pages interleaved with another stream: neither read nor written.
  auto multiplexed = pages;
  multiplexed[1].serial ^= 1;
  const auto mux = save(multiplexed);
  EXPECT_EQ(read_ogg(mux).error().display(), "Ogg files with more than one stream can't be tagged.");
  dst = scratch("mux-out.ogg");
  EXPECT_FALSE(write_ogg(mux, dst, {}));
  EXPECT_FALSE(std::filesystem::exists(dst));

  auto early = std::vector<Page>(pages.begin(), pages.begin() + 1);
  EXPECT_EQ(read_ogg(save(early)).error().display(),
            "This file doesn't look like valid audio: the Ogg headers end early");
  EXPECT_TRUE(is_ogg_vorbis(src));
  EXPECT_FALSE(is_ogg_vorbis(fixture("plain.opus")));
}

// Header packets past 64 MiB together: a file whose headers run on is refused once that much is
// gathered rather than read whole into memory, and tags that would take a copy past it are
// refused before anything is written, so that every copy made reads back.
TEST(OggFile, HeadersPastWhatTheReaderGathersAreRefused) {
  const auto src = fixture("plain.ogg");
  ASSERT_FALSE(src.empty());
  const auto pages = pages_of(src);
  ASSERT_GE(pages.size(), 2u);
  // The identification page, then a comment packet that never ends.
  Bytes endless = pages[0].to_bytes();
  Bytes comment = bytes("\x03vorbis");
  comment.resize(internal::kMaxHeaders + 2 * 255 * 255, std::byte{0});
  auto run_on = internal::paginate({comment}, pages[0].serial, 1);
  run_on.pop_back();  // the page that would end the packet, of at most 255 * 255 bytes
  for (const auto& p : run_on) {
    const auto b = p.to_bytes();
    endless.insert(endless.end(), b.begin(), b.end());
  }
  auto read = read_ogg(endless);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), kHeadersTooLarge);

  const auto dst = scratch("too-large.ogg");
  auto r = write_ogg(src, dst, {{Field::Description, std::string(internal::kMaxHeaders, 'd')}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), kOggTagsTooLarge);
  EXPECT_FALSE(std::filesystem::exists(dst));
}

// A check copies no page, yet refuses what the write refuses at the file's end, in a short file
// and in one whose end lies past the stretch a check reads.
TEST(OggFile, ACheckRefusesTheEndsTheWriteRefuses) {
  const auto pages = pages_of(fixture("plain.long.ogg"));
  ASSERT_GE(pages.size(), 4u);
  auto file = [&](std::size_t repeats, const std::function<void(std::vector<Page>&, Bytes&)>& change) {
    std::vector<Page> list(pages.begin(), pages.end() - 1);
    for (std::size_t i = 0; i < repeats; ++i) list.insert(list.end(), pages.begin() + 3, pages.end() - 1);
    list.push_back(pages.back());
    Bytes tail;
    change(list, tail);
    Bytes out;
    for (auto p : list) {
      p.checksum.reset();
      auto b = p.to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), tail.begin(), tail.end());
    const auto path = scratch("ends.ogg");
    testing::write_bytes(path, out);
    return path;
  };
  struct End {
    const char* name;
    std::function<void(std::vector<Page>&, Bytes&)> change;
    bool refused;
  };
  const std::vector<End> ends = {
      {"whole", [](auto&, auto&) {}, false},
      {"a few bytes after the last page",
       [](auto&, Bytes& tail) { tail = bytes(std::string("OggS\0\0", 6)); }, false},
      {"chained", [](std::vector<Page>& list, auto&) { list.back().serial ^= 1; }, true},
      {"an appended tag", [](auto&, Bytes& tail) { tail = bytes("TAG" + std::string(125, 'x')); }, true},
      {"cut short", [](std::vector<Page>& list, auto&) { list.back().segments.push_back(200); }, true},
  };
  const TagMap meta = {{Field::Title, "T"}};
  for (const std::size_t repeats : {0u, 5u}) {
    for (const auto& end : ends) {
      const auto path = file(repeats, end.change);
      const auto written = write_ogg(path, scratch("ends-out.ogg"), meta);
      const auto checked = write_ogg(path, {}, meta);
      EXPECT_EQ(written.has_value(), !end.refused) << end.name << " " << repeats;
      ASSERT_EQ(checked.has_value(), written.has_value()) << end.name << " " << repeats;
      if (!written) {
        EXPECT_EQ(checked.error().display(), written.error().display()) << end.name;
      }
    }
  }
}

TEST(VorbisBytes, BytesInMemoryReadAndRetagAsTheFileDoes) {
  const std::vector<TagMap> maps = {{{Field::Title, "Rain"}, {Field::Genre, "Rock, Pop"}}, {}};
  Bytes id3 = bytes(std::string("ID3\x03\0\0\0\0\0\x0A", 10));
  id3.resize(20, std::byte{0x2A});
  const auto not_flac = scratch("not.flac");
  testing::write_bytes(not_flac, bytes("RIFF0000WAVE"));
  const std::filesystem::path flacs[] = {
      fixture("plain.flac"),
      flac_with({{4, block("old", {"TITLE=A", "ENCODER=e"})}, {1, Bytes(100, std::byte{0})}}, id3),
      flac_with({{4, block("old", {"TITLE=A"}, 5)}}),  // damaged comments, refused by the writer
      not_flac,
  };
  for (const auto& path : flacs) {
    ASSERT_FALSE(path.empty());
    testing::expect_bytes_like_file(
        path, [](const auto& in) { return read_flac(in); }, [](const auto&... a) { return write_flac(a...); },
        maps);
  }
  const auto cut = scratch("cut.ogg");
  auto ogg = bytes_of(fixture("plain.ogg"));
  ogg.resize(100);
  testing::write_bytes(cut, ogg);
  for (const auto& path : {fixture("plain.ogg"), fixture("plain.long.ogg"), fixture("plain.opus"), cut}) {
    ASSERT_FALSE(path.empty());
    testing::expect_bytes_like_file(
        path, [](const auto& in) { return read_ogg(in); }, [](const auto&... a) { return write_ogg(a...); },
        maps);
    EXPECT_EQ(ogg_start(bytes_of(path)), ogg_start(path)) << path;
  }
}

}  // namespace
}  // namespace quor_core::metadata::vorbis

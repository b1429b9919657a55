/*
 * Tests reading and writing of M4A tags, mostly on files assembled box by box in memory. Small
 * builders nest into one another: item lists go into a tag tree, the tree into a moov, and the
 * moov between an ftyp and the media. Tests of writing save such a file, retag it into a scratch
 * path and inspect the result twice, through read and by walking the raw boxes, so a mistake
 * shared by reader and writer can still show. The last two tests add fixture files, an outside tag
 * reader and a comparison of the in-memory calls with the path-based ones.
 */
#include "quor-core/metadata/formats/mp4.hpp"

#include <gtest/gtest.h>

#include "quor-core/metadata/test_support.hpp"

namespace quor_core::metadata::mp4 {
namespace {
using namespace std::string_view_literals;

using testing::bytes;
using testing::bytes_of;
using testing::quoted;
using testing::run;
using testing::scratch;
using Bytes = std::vector<std::byte>;

// The big-endian size counts its own four bytes and the four of the kind, so 64 body bytes give a
// size of 72. The kind has to be four characters long, because the 8 is fixed and a different
// length would put the size out of step with the box.
Bytes box(std::string_view kind, const Bytes& body) {
  Bytes out;
  metadata::internal::put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  metadata::internal::put_text(out, kind);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Wraps a payload as the value inside an item. The type and four zero bytes come ahead of the
// payload, so two bytes of payload make a box of 8 + 8 + 2 = 18 bytes.
Bytes typed(std::uint32_t type, const Bytes& payload) { return internal::data_box(type, payload); }

// A file of ftyp, a moov holding `moov_children`, and an mdat.
Bytes file(const Bytes& moov_children, const Bytes& tail = box("mdat", Bytes(64, std::byte{5}))) {
  return cat({box("ftyp", bytes("M4A \0\0\0\0")), box("moov", moov_children), tail});
}
// Builds the udta, meta, ilst path that item_keys walks. The four zero bytes at the start of meta
// are its version and flags, and the children begin after them.
Bytes tagged(const Bytes& ilst_items) {
  return box("udta",
             box("meta", cat({Bytes(4, std::byte{0}), internal::handler_box(), box("ilst", ilst_items)})));
}

std::filesystem::path saved(const Bytes& data) {
  auto p = scratch("in.m4a");
  testing::write_bytes(p, data);
  return p;
}

Result<FoundTags> read_bytes(const Bytes& data) { return read(data); }

// The ilst items of a file as their keys.
std::vector<std::string> item_keys(const std::filesystem::path& path) {
  // The spans found below point into this buffer, so it has to outlive them. The lookups are used
  // unchecked: the file must hold moov, udta, meta and ilst, and its meta must begin with version
  // and flags, which subspan(4) steps over.
  const auto data = bytes_of(path);
  auto moov = internal::find_child(data, "moov");
  auto udta = internal::find_child(*moov, "udta");
  auto meta = internal::find_child(*udta, "meta");
  auto ilst = internal::find_child(meta->subspan(4), "ilst");
  std::vector<std::string> out;
  // A child's start is that of its header, so the body handed to item_key begins 8 bytes later.
  // Freeform items need that body, since their kind is "----" for each of them and the name lies
  // inside.
  for (const auto& c : internal::children(*ilst))
    out.push_back(internal::item_key(c.kind, ilst->subspan(c.start + 8, c.end - c.start - 8)));
  return out;
}

TEST(Mp4Boxes, BuildersMakeTheirExactBytes) {
  // Kept in a variable because the slice below needs two iterators into the same vector. Bytes 8
  // to 36 skip the item's own header and take its first inner box: 8 of header, 4 zero bytes and
  // 16 of text make 28, or 0x1C.
  const Bytes freeform = internal::freeform_item("BPM", "1");
  struct Case {
    Bytes got;
    // The sv suffix keeps the embedded zero bytes, which a plain C string would stop at. Literals
    // are split before "data" because d and a are hex digits and would be taken into the escape
    // before them. For the tempo item, 0x1A is 26: 8 of header plus a data box of 18, whose last
    // two bytes 0x0078 are 120.
    std::string_view want;
  } cases[] = {
      {internal::tempo_item(120),
       "\0\0\0\x1Atmpo\0\0\0\x12"
       "data\0\0\0\x15\0\0\0\0\0\x78"sv},
      {internal::advisory_item(true),
       "\0\0\0\x19rtng\0\0\0\x11"
       "data\0\0\0\x15\0\0\0\0\x01"sv},
      {internal::handler_box(), "\0\0\0\x21hdlr\0\0\0\0\0\0\0\0mdirappl\0\0\0\0\0\0\0\0\0"sv},
      {Bytes(freeform.begin() + 8, freeform.begin() + 36), "\0\0\0\x1Cmean\0\0\0\0com.apple.iTunes"sv},
      {internal::text_item("\xA9nam", "Hi"),
       "\0\0\0\x1A\xA9nam\0\0\0\x12"
       "data\0\0\0\x01\0\0\0\0Hi"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(metadata::internal::as_text(c.got), c.want);
}

TEST(Mp4Read, FreeformZelvNamesWinAndNumbersAreRead) {
  // The zelv_composers item stands last of the three composer items, so its value wins by name and
  // not by position. The tmpo has an eight-byte number where the builder writes two, and the genre
  // has two data boxes.
  const Bytes items =
      cat({internal::text_item("\xA9wrt", "Plain"), internal::freeform_item("Composer", "Other"),
           internal::freeform_item("zelv_composers", "Full (PRS) 100%"),
           box("rtng", typed(21, Bytes{std::byte{4}})), box("tmpo", typed(21, Bytes(8, std::byte{1}))),
           box("\xA9gen", cat({typed(1, bytes("Rock")), typed(1, bytes("Pop"))})),
           box("covr", typed(13, bytes("jpeg")))});
  auto found = read_bytes(file(tagged(items)));
  ASSERT_TRUE(found);
  // Comparing the whole map also proves what is left out: the eight-byte tempo gives no BPM and
  // the cover gives no field. The two genre values are joined with a comma, and a rating of 4
  // reads as Yes.
  EXPECT_EQ(
      found->meta,
      (TagMap{{Field::Composers, "Full (PRS) 100%"}, {Field::Genre, "Rock, Pop"}, {Field::Explicit, "Yes"}}));
  EXPECT_EQ(found->sources, std::vector<std::string>{"iTunes tags"});

  // Ratings 2 and 0 read as No, the latter even with data type 0. An unknown value such as 3, or
  // an item with two data boxes, gives no field at all instead of a guess.
  struct Case {
    Bytes rtng;
    std::optional<std::string> want;
  } ratings[] = {{typed(21, Bytes{std::byte{2}}), "No"},
                 {typed(0, Bytes{std::byte{0}}), "No"},
                 {cat({typed(21, Bytes{std::byte{1}}), typed(21, Bytes{std::byte{1}})}), std::nullopt},
                 {typed(21, Bytes{std::byte{3}}), std::nullopt}};
  for (const auto& c : ratings) {
    auto meta = read_bytes(file(tagged(box("rtng", c.rtng))))->meta;
    // The contains check comes first because indexing a map inserts a missing key.
    EXPECT_EQ(meta.contains(Field::Explicit) ? std::optional(meta[Field::Explicit]) : std::nullopt, c.want);
  }
  // A moov without tags is a valid file with nothing found, while a file with no moov at all is an
  // error.
  auto bare = read_bytes(file(box("trak", {})));
  EXPECT_TRUE(bare->meta.empty());
  EXPECT_TRUE(bare->sources.empty());
  auto none = read_bytes(cat({box("ftyp", bytes("M4A ")), box("mdat", {})}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "This file doesn't look like valid audio: no moov box");
}

TEST(Mp4Write, KeepsForeignItemsAheadOfTheNewOnes) {
  const Bytes items =
      cat({box("covr", typed(13, bytes("jpeg"))), internal::text_item("\xA9nam", "Old"),
           box("trkn", typed(0, Bytes(8, std::byte{1}))), internal::freeform_item("publisher", "Old"),
           internal::freeform_item("MY OWN", "x")});
  const auto dst = scratch("out.m4a");
  ASSERT_TRUE(
      write(saved(file(tagged(items))), dst,
            {{Field::Title, "New"}, {Field::Publishers, "Pub (ASCAP) 100%"}, {Field::Explicit, "no"}}));
  // Foreign items keep their relative order and the written ones follow. The old title and the
  // lower-case "publisher" item are gone, so names are matched without regard to case. One
  // Publishers value makes two items, a plain one and a Zelv one. The key of the title is compared
  // as UTF-8, although the file holds the single byte 0xA9.
  EXPECT_EQ(item_keys(dst), (std::vector<std::string>{"covr", "trkn", "----:MY OWN", "\u00A9nam",
                                                      "----:PUBLISHER", "----:ZELV_PUBLISHERS", "rtng"}));
  // The "no" that was written returns as "No" because rtng stores a number, not the text.
  auto back = read(dst);
  EXPECT_EQ(
      back->meta,
      (TagMap{{Field::Title, "New"}, {Field::Publishers, "Pub (ASCAP) 100%"}, {Field::Explicit, "No"}}));
}

TEST(Mp4Write, TempoItemAndFreeformBpm) {
  // The tempo item holds a whole number. A value it can't express exactly also gets a freeform
  // item with the original text, which is the one read back; "lively" has no number, so it gets
  // the freeform item alone.
  struct Case {
    const char* bpm;
    std::vector<std::string> items;
  } cases[] = {{"120", {"tmpo"}}, {"120,5", {"tmpo", "----:BPM"}}, {"lively", {"----:BPM"}}};
  for (const auto& c : cases) {
    const auto dst = scratch("bpm.m4a");
    ASSERT_TRUE(write(saved(file(tagged({}))), dst, {{Field::Bpm, c.bpm}}));
    EXPECT_EQ(item_keys(dst), c.items) << c.bpm;
    EXPECT_EQ(read(dst)->meta.at(Field::Bpm), c.bpm);
  }
  const auto dst = scratch("bpm.m4a");
  ASSERT_TRUE(write(saved(file(tagged({}))), dst, {{Field::Bpm, "120,5"}}));
  const auto data = bytes_of(dst);
  // 120,5 is rounded up to 121 in the tempo item, with the comma taken as a decimal mark.
  // Searching for the complete item checks its sizes and type along with the number.
  const Bytes tempo = internal::tempo_item(121);
  const auto at = std::search(data.begin(), data.end(), tempo.begin(), tempo.end());
  EXPECT_NE(at, data.end());
}

TEST(Mp4Write, MakesTheMissingBoxesWhereTheyBelong) {
  // No udta: one is appended to moov holding meta (version 0), the handler and the item list.
  auto dst = scratch("a.m4a");
  ASSERT_TRUE(write(saved(file(box("mvhd", Bytes(8, std::byte{0})))), dst, {{Field::Title, "T"}}));
  auto data = bytes_of(dst);
  auto moov = *internal::find_child(data, "moov");
  // The new udta goes after the existing children, so mvhd keeps its place at the front of moov.
  EXPECT_EQ(internal::children(moov).back().kind, (Kind{'u', 'd', 't', 'a'}));
  auto meta = *internal::find_child(*internal::find_child(moov, "udta"), "meta");
  EXPECT_EQ(metadata::internal::as_text(meta.first(4)), "\0\0\0\0"sv);
  const Bytes handler = internal::handler_box();
  EXPECT_TRUE(std::equal(handler.begin(), handler.end(), meta.begin() + 4));

  // A meta without version and flags stays so; a meta without a handler gets one first.
  dst = scratch("b.m4a");
  ASSERT_TRUE(write(saved(file(box("udta", box("meta", cat({internal::handler_box(), box("ilst", {})}))))),
                    dst, {{Field::Album, "A"}}));
  // Refilling the buffer leaves the earlier spans pointing at old bytes, so meta is looked up
  // again from the top after each read.
  data = bytes_of(dst);
  meta = *internal::find_child(*internal::find_child(*internal::find_child(data, "moov"), "udta"), "meta");
  // A child's kind follows its four-byte size. Finding it at 4 shows that meta starts directly
  // with its handler; with version and flags in front, as in the next cases, it lies at 8.
  EXPECT_EQ(metadata::internal::as_text(meta.subspan(4, 4)), "hdlr");
  EXPECT_EQ(read(dst)->meta.at(Field::Album), "A");

  dst = scratch("c.m4a");
  ASSERT_TRUE(write(saved(file(box("udta", box("meta", cat({Bytes(4, std::byte{0}), box("ilst", {})}))))),
                    dst, {{Field::Title, "T"}}));
  data = bytes_of(dst);
  meta = *internal::find_child(*internal::find_child(*internal::find_child(data, "moov"), "udta"), "meta");
  EXPECT_EQ(metadata::internal::as_text(meta.subspan(8, 4)), "hdlr");

  // A meta cut short inside its version and flags gets them whole, so its new children stay
  // where readers look for them.
  dst = scratch("d.m4a");
  ASSERT_TRUE(
      write(saved(file(box("udta", box("meta", Bytes(3, std::byte{0}))))), dst, {{Field::Title, "T"}}));
  data = bytes_of(dst);
  meta = *internal::find_child(*internal::find_child(*internal::find_child(data, "moov"), "udta"), "meta");
  EXPECT_EQ(metadata::internal::as_text(meta.subspan(8, 4)), "hdlr");
  EXPECT_EQ(read(dst)->meta.at(Field::Title), "T");
}

// Makes a track with a chunk offset table of one entry: four zero bytes, a count of 1, then the
// offset. An stco entry takes 32 bits; another table name gets 64 bits, high word first. The entry
// therefore begins 8 bytes into the table's body.
Bytes trak_with_offsets(std::string_view table, std::uint64_t entry) {
  Bytes body(4, std::byte{0});
  metadata::internal::put_be32(body, 1);
  if (table == "stco")
    metadata::internal::put_be32(body, static_cast<std::uint32_t>(entry));
  else {
    metadata::internal::put_be32(body, static_cast<std::uint32_t>(entry >> 32));
    metadata::internal::put_be32(body, static_cast<std::uint32_t>(entry));
  }
  return box("trak", box("mdia", box("minf", box("stbl", box(table, body)))));
}

TEST(Mp4Write, RefusesWhatItCannotTagSafely) {
  // The offset 0xFFFFFFF0 is 16 below 4 GB, and the handler box alone adds 33 bytes, so the moved
  // offset no longer fits 32 bits. The damaged cases are a box whose size of 3 is less than its
  // own header, and one that claims 256 bytes where 8 remain.
  struct Case {
    Bytes data;
    std::string message;
  } cases[] = {
      {cat({file(tagged({})), box("moof", {})}), "Fragmented MP4 files can't be tagged yet."},
      {file(trak_with_offsets("stco", 0xFFFFFFF0u)), "The tags would push this M4A's audio past 4 GB."},
      {file(cat({tagged({}), Bytes{std::byte{0}, std::byte{0}, std::byte{0}, std::byte{3}, std::byte{'b'},
                                   std::byte{'a'}, std::byte{'d'}, std::byte{' '}, std::byte{0}}})),
       std::string(kDamaged)},
      {file(box("udta", cat({box("meta", Bytes(4, std::byte{0})),
                             Bytes{std::byte{0}, std::byte{0}, std::byte{1}, std::byte{0}, std::byte{'x'},
                                   std::byte{'x'}, std::byte{'x'}, std::byte{'x'}}}))),
       std::string(kDamaged)},
  };
  for (const auto& c : cases) {
    const auto dst = scratch("refused.m4a");
    auto r = write(saved(c.data), dst, {{Field::Title, "T"}});
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), c.message);
    // A refusal must come without leaving a destination file behind.
    EXPECT_FALSE(std::filesystem::exists(dst));
  }
  // A fragmented file can still be read.
  EXPECT_TRUE(read_bytes(cat({file(tagged(internal::text_item("\xA9nam", "F"))), box("moof", {})})));
}

TEST(Mp4Write, ChunkOffsetsFollowTheMediaAndTrailingBytesAreDropped) {
  // Media data before and after the moov: only offsets past the moov move.
  const Bytes front = box("mdat", Bytes(16, std::byte{7}));
  // This moov takes 116 bytes: 8 of header and tracks of 52 and 56. Offset 20 lies ahead of it and
  // must stay, and 400 lies past its end and must move by the growth.
  Bytes moov_children = cat({trak_with_offsets("stco", 20), trak_with_offsets("co64", 400)});
  Bytes data = cat({box("ftyp", bytes("M4A \0\0\0\0")), front, box("moov", moov_children),
                    box("mdat", Bytes(64, std::byte{5})), Bytes(5, std::byte{9})});
  const auto dst = scratch("shift.m4a");
  ASSERT_TRUE(write(saved(data), dst, {{Field::Title, "Title"}}));
  const auto out = bytes_of(dst);
  // The five trailing bytes are not copied, so they are taken off the old size first; otherwise
  // the growth would come out 5 too small.
  const auto grown = static_cast<std::int64_t>(out.size()) - static_cast<std::int64_t>(data.size() - 5);
  auto moov = *internal::find_child(out, "moov");
  auto traks = internal::children(moov);
  // Picks a track by its place among moov's children, which works because both tracks come first
  // and the new udta is appended behind them.
  auto offset_in = [&](std::size_t i, bool wide) {
    auto stbl = *internal::find_child(
        *internal::find_child(
            *internal::find_child(moov.subspan(traks[i].start + 8, traks[i].end - traks[i].start - 8),
                                  "mdia"),
            "minf"),
        "stbl");
    auto table = *internal::find_child(stbl, wide ? "co64" : "stco");
    return wide ? metadata::internal::be64(table, 8) : std::uint64_t{metadata::internal::be32(table, 8)};
  };
  EXPECT_EQ(offset_in(0, false), 20u);
  EXPECT_EQ(static_cast<std::int64_t>(offset_in(1, true)), 400 + grown);
}

// A free box right after an index ahead of the media gives what the index grows by, so the media
// and its chunk offsets stay put; one too small for that stays, and the media moves.
TEST(Mp4Write, AFreeBoxAfterTheIndexKeepsTheMediaWhereItLies) {
  for (const std::size_t room : {200, 8}) {
    // Built once with offset 0 just to measure it. The entry has a fixed width, so the real moov
    // below has the same length and the media's position can be known before the offset is filled
    // in.
    const Bytes head = cat({box("ftyp", bytes("M4A \0\0\0\0")), box("moov", trak_with_offsets("stco", 0))});
    const std::size_t media_at = head.size() + room;
    Bytes moov = box("moov", trak_with_offsets("stco", media_at + 8));
    const Bytes data =
        cat({box("ftyp", bytes("M4A \0\0\0\0")), moov, box("free", Bytes(room - 8, std::byte{0})),
             box("mdat", Bytes(64, std::byte{5}))});
    const auto dst = scratch("free.m4a");
    ASSERT_TRUE(write(saved(data), dst, {{Field::Title, "Title"}}));
    const auto out = bytes_of(dst);
    EXPECT_EQ(read(dst)->meta.at(Field::Title), "Title");
    // The last 72 bytes of the source are the mdat box, 8 of header and 64 of body. The search
    // looks for its four kind letters, and the final 4 steps back over the size to where the box
    // begins.
    const auto mdat_at =
        std::search(out.begin(), out.end(), data.end() - 72 + 4, data.end() - 64) - out.begin() - 4;
    if (room == 200) {
      EXPECT_EQ(out.size(), data.size());
      EXPECT_EQ(static_cast<std::size_t>(mdat_at), media_at);
      EXPECT_TRUE(std::equal(out.end() - 72, out.end(), data.end() - 72));
      // The chunk offset, the first entry of the first track's table, still points at the media.
      EXPECT_EQ(metadata::internal::be32(*internal::find_child(out, "moov"), 48), media_at + 8);
    } else {
      EXPECT_GT(out.size(), data.size());
      EXPECT_GT(static_cast<std::size_t>(mdat_at), media_at);
    }
  }
}

TEST(Mp4Files, OutsideReadersSeeTheTagsAndTheAudioIsUnchanged) {
  for (const char* name : {"plain.m4a", "plain.front.m4a"}) {
    const auto src = testing::fixture(name);
    ASSERT_FALSE(src.empty()) << name;
    const auto dst = scratch("tagged.m4a");
    ASSERT_TRUE(write(src, dst,
                      {{Field::Title, "Rain"},
                       {Field::Artist, "Ana"},
                       {Field::Genre, "Ambient; Drone"},
                       {Field::Bpm, "96"},
                       {Field::Explicit, "yes"},
                       {Field::Mood, "Calm"}}));
    // The digests cover the audio alone, so they must match although the files differ in their
    // tags.
    EXPECT_EQ(testing::audio_md5(dst), testing::audio_md5(src)) << name;
    // Needs AtomicParsley on the machine. The output of both commands is gathered into one string,
    // and each expected line is searched for in it.
    const auto seen =
        run("AtomicParsley " + quoted(dst) + " -T 2>/dev/null; AtomicParsley " + quoted(dst) + " -t");
    for (const char* want : {"\"\u00A9nam\" contains: Rain", "\"\u00A9ART\" contains: Ana",
                             "\"\u00A9gen\" contains: Ambient, Drone", "\"tmpo\" contains: 96",
                             "\"rtng\" contains: Explicit", "[com.apple.iTunes;MOOD] contains: Calm"})
      EXPECT_NE(seen.find(want), std::string::npos) << want << "\n" << seen;
    auto back = read(dst);
    // The semicolon between the genres was turned into a comma on writing, so the value read back
    // differs from the one given.
    EXPECT_EQ(back->meta.at(Field::Genre), "Ambient, Drone");
    EXPECT_EQ(back->meta.at(Field::Explicit), "Yes");
  }
}

TEST(Mp4Bytes, BytesInMemoryReadAndRetagAsTheFileDoes) {
  const Bytes items = cat({internal::text_item("\xA9nam", "Old"), internal::freeform_item("MY OWN", "x")});
  const std::filesystem::path files[] = {
      testing::fixture("plain.m4a"),
      testing::fixture("plain.front.m4a"),
      saved(file(tagged(items))),
      saved(cat({box("ftyp", bytes("M4A ")), box("moof", {}), box("moov", tagged(items))})),  // refused
      saved(cat({box("ftyp", bytes("M4A ")), box("mdat", {})})),                              // no moov
  };
  for (const auto& path : files) {
    ASSERT_FALSE(path.empty());
    // The generic lambdas stand in for read and write because an overloaded name can't be passed
    // as an argument; the overload is chosen by what each call receives. Each file is tried with
    // two tag sets, the second of them empty.
    testing::expect_bytes_like_file(
        path, [](const auto& in) { return read(in); }, [](const auto&... a) { return write(a...); },
        {{{Field::Title, "Rain"}, {Field::Bpm, "120"}}, {}});
  }
}

}  // namespace
}  // namespace quor_core::metadata::mp4

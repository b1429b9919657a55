/*
 * Checks the compound file writer by building node lists, calling `write` and reading the
 * resulting bytes back at fixed offsets. The helpers decode just enough of the format for that:
 * header fields and FAT entries first, then directory records reached through the directory's
 * chain. Most tests also hand the same bytes to `cfb_check_outside`, where readers that share no
 * code with the writer confirm the layout and stream contents. The expectations also pin down the
 * numbering: entry 0 is the root, and later entries count up in the order their paths first
 * appear.
 */
#include "quor-core/session/aaf/cfb.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::aaf::cfb {
namespace {

// Reads four little-endian bytes. Each is widened before its shift, because a byte promoted to int
// and shifted by 24 could reach the sign bit. The range is not checked, so `at + 3` must lie
// inside the file.
std::uint32_t cfb_u32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The 128-byte directory record of entry `n`, found by following the directory's FAT chain.
struct CfbRecord {
  std::string name;
  std::uint8_t type = 0;
  std::uint8_t colour = 0;
  std::uint32_t left = 0, right = 0, child = 0, start = 0;
  std::uint64_t size = 0;
};

// Returns what the FAT stores for a sector, normally the next one in its chain. A FAT sector holds
// 128 entries, so sector 130 is entry 2 of the second FAT sector, whose number stands in the
// header at 76 + 4 = 80. Only the header's 109 slots are consulted, which limits this to sectors
// below 109 * 128 = 13952. Sector 0 starts after the 512-byte header, hence the + 1.
std::uint32_t cfb_fat_entry(const Bytes& file, std::uint32_t sector) {
  const std::uint32_t fat_sector = cfb_u32(file, 76 + 4 * (sector / 128));
  return cfb_u32(file, 512 * (fat_sector + 1) + 4 * (sector % 128));
}

CfbRecord cfb_record(const Bytes& file, std::uint32_t n) {
  std::uint32_t sector = cfb_u32(file, 48);
  // Four records fit in a sector: entry 5 takes one step along the chain and then lies 128 bytes
  // into that sector.
  for (std::uint32_t k = 0; k < n / 4; ++k) sector = cfb_fat_entry(file, sector);
  const std::size_t at = 512 * (sector + 1) + 128 * (n % 4);
  CfbRecord r;
  // The stored length is in bytes and counts the terminating zero unit, so "s" has length 4 and
  // two units, of which one is kept. Comparing `k + 1 < units` keeps a length of 0 from wrapping.
  // Only the low byte of each unit survives, so names checked through this must be ASCII.
  const std::size_t units = (file[at + 64] | file[at + 65] << 8) / 2;
  for (std::size_t k = 0; k + 1 < units; ++k) r.name.push_back(static_cast<char>(file[at + 2 * k]));
  r.type = file[at + 66];
  r.colour = file[at + 67];
  r.left = cfb_u32(file, at + 68);
  r.right = cfb_u32(file, at + 72);
  r.child = cfb_u32(file, at + 76);
  r.start = cfb_u32(file, at + 116);
  r.size = cfb_u32(file, at + 120) | static_cast<std::uint64_t>(cfb_u32(file, at + 124)) << 32;
  return r;
}

// Bytes step by 7 modulo 256: seed 3 gives 3, 10, 17. Two different seeds differ at every
// position, so mixed-up streams show.
Bytes cfb_filled(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Writes the file and the streams it should hold, then runs the outside check over them.
void cfb_check_outside(const Bytes& file, std::span<const Node> streams) {
  QUOR_NEED(tools::have_python_modules({"olefile"}), "python3 with olefile");
  const temp_dir::TempDir dir("cfb");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before a tool opens it. `list` below is a named object and has to be closed by hand for the
  // same reason.
  std::ofstream(dir / "f.cfb", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::filesystem::create_directories(dir / "expect");
  std::ofstream list(dir / "expect" / "list.txt");
  // Data files are named by index because a stream path may contain slashes; each line of the list
  // pairs a path with its index.
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto name = std::to_string(i);
    std::ofstream(dir / "expect" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(streams[i].data.data()),
               static_cast<std::streamsize>(streams[i].data.size()));
    list << streams[i].path << '\t' << name << '\n';
  }
  list.close();
  const auto script = tools::source_dir() / "quor-core/session/aaf/cfb_check.py";
  const tools::Ran checked =
      tools::run("python3", {script.native(), (dir / "f.cfb").native(), (dir / "expect").native()});
  EXPECT_TRUE(checked.ok()) << checked.out;
  // The closing "ok" is required besides the exit status, so a script that ends early without an
  // error still fails the test.
  EXPECT_TRUE(checked.out.ends_with("ok\n")) << checked.out;
  // A second, independent reader: every stream it exports must match too.
  if (tools::have("olecfinfo")) {
    EXPECT_TRUE(tools::run("olecfinfo", {"-a", (dir / "f.cfb").native()}).ok());
    const tools::Ran exported =
        tools::run("olecfexport", {"-t", (dir / "out").native(), (dir / "f.cfb").native()});
    ASSERT_TRUE(exported.ok()) << exported.out;
    for (const Node& s : streams) {
      if (s.data.empty()) continue;
      // It writes each stream as a folder of that name holding "StreamData.bin".
      std::ifstream in(dir / "out.export" / s.path / "StreamData.bin", std::ios::binary);
      // The extra parentheses keep this from being parsed as a function declaration.
      const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(got, s.data) << "olecfexport: " << s.path;
    }
  }
}

TEST(CompoundFile, RootAloneIsOneDirectorySectorOneFatSectorAndNothingElse) {
  const Clsid clsid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<Node> items{Node::storage("", clsid)};
  const auto file = write(items);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 512u * 3);  // header, directory, FAT
  // The signature bytes D0 CF 11 E0, read as a little-endian number.
  EXPECT_EQ(cfb_u32(*file, 0), 0xE011CFD0u);
  EXPECT_EQ(cfb_u32(*file, 44), 1u);           // FAT sectors
  EXPECT_EQ(cfb_u32(*file, 48), 0u);           // directory
  EXPECT_EQ(cfb_u32(*file, 60), kEndOfChain);  // no MiniFAT
  EXPECT_EQ(cfb_u32(*file, 64), 0u);
  EXPECT_EQ(cfb_u32(*file, 68), kEndOfChain);  // no DIFAT
  EXPECT_EQ(cfb_u32(*file, 72), 0u);
  EXPECT_EQ(cfb_u32(*file, 76), 1u);  // the FAT's one sector
  EXPECT_EQ(cfb_u32(*file, 80), kFreeSector);
  // Byte 1024 is sector 1, the FAT itself. Its entry 0 ends the directory's chain, and entry 1
  // marks the FAT's own sector.
  EXPECT_EQ(cfb_u32(*file, 1024), kEndOfChain);  // directory chain
  EXPECT_EQ(cfb_u32(*file, 1028), kFatSector);
  const CfbRecord root = cfb_record(*file, 0);
  EXPECT_EQ(root.name, "Root Entry");
  EXPECT_EQ(root.type, 5);
  EXPECT_EQ(root.start, kEndOfChain);
  EXPECT_EQ(root.child, kNoEntry);
  // The class id sits 80 bytes into a record, and the root is the first record of sector 0, at
  // byte 512.
  EXPECT_TRUE(std::equal(clsid.begin(), clsid.end(), file->begin() + 512 + 80));
  // The root fills one of the sector's four records. The other three must link to `kNoEntry`,
  // since a plain 0 would point at the root.
  for (std::uint32_t n = 1; n < 4; ++n) {
    const CfbRecord unused = cfb_record(*file, n);
    EXPECT_EQ(unused.type, 0);
    EXPECT_EQ(unused.left, kNoEntry);
    EXPECT_EQ(unused.child, kNoEntry);
  }
  cfb_check_outside(*file, {});
}

TEST(CompoundFile, StreamSizesAroundTheMiniStreamCutoff) {
  struct Case {
    std::size_t size;
    bool mini;
    std::uint64_t units;  // mini sectors or regular sectors the stream takes
  };
  // Streams below 4096 bytes go into 64-byte mini sectors, others into 512-byte sectors. Thus 65
  // bytes round up to 2 mini sectors, 4095 to 64, and 4097 to 9 regular sectors.
  const Case cases[] = {{0, false, 0},    {1, true, 1},     {64, true, 1},   {65, true, 2},
                        {4095, true, 64}, {4096, false, 8}, {4097, false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<Node> items{Node::storage("", {}), Node::stream("s", cfb_filled(c.size, 3)),
                                  Node::stream("t", cfb_filled(100, 9))};
    const auto file = write(items);
    ASSERT_TRUE(file);
    const CfbRecord s = cfb_record(*file, 1);
    EXPECT_EQ(s.type, 2);
    EXPECT_EQ(s.size, c.size);
    const CfbRecord root = cfb_record(*file, 0);
    const CfbRecord t = cfb_record(*file, 2);
    if (c.size == 0) {
      EXPECT_EQ(s.start, kEndOfChain);
      EXPECT_EQ(t.start, 0u);  // the empty stream took no mini sector
    } else if (c.mini) {
      EXPECT_EQ(s.start, 0u);
      EXPECT_EQ(t.start, c.units);  // the next stream follows in the mini stream
      // The root's size is the length of the mini stream. "t" adds 100 bytes, or 2 mini sectors,
      // so with a 65-byte "s" it is (2 + 2) * 64 = 256.
      EXPECT_EQ(root.size, (c.units + 2) * 64);
    } else {
      // Counting starts at 1 for the first sector and adds one per link followed, so 8 sectors
      // show 7 links.
      std::uint64_t length = 1;
      for (std::uint32_t sector = s.start; cfb_fat_entry(*file, sector) != kEndOfChain;
           sector = cfb_fat_entry(*file, sector))
        ++length;
      EXPECT_EQ(length, c.units);
    }
    // Item 0 is the root storage; the outside check expects streams only.
    cfb_check_outside(*file, std::span(items).subspan(1));
  }
}

TEST(CompoundFile, SiblingsSortByLengthThenUpperCaseAndFormARedBlackTree) {
  EXPECT_TRUE(sibling_before("a", "B"));
  EXPECT_TRUE(sibling_before("B", "AB"));
  EXPECT_TRUE(sibling_before("Z", "aa"));
  EXPECT_TRUE(sibling_before("B", "ä"));   // one code unit, whatever its bytes
  EXPECT_TRUE(sibling_before("Z", "ß"));   // upper-cased to "SS", two units
  EXPECT_FALSE(sibling_before("ä", "Ä"));  // equal once upper-cased: bytes decide
  EXPECT_TRUE(sibling_before("Ä", "ä"));

  const std::vector<Node> three{Node::storage("", {}), Node::stream("B", {1}), Node::stream("a", {2}),
                                Node::stream("AB", {3})};
  const auto file = write(three);
  ASSERT_TRUE(file);
  // Entries 1 "B", 2 "a", 3 "AB": ordered a, B, AB, so "B" is the tree's root.
  EXPECT_EQ(cfb_record(*file, 0).child, 1u);
  const CfbRecord b = cfb_record(*file, 1);
  EXPECT_EQ(b.left, 2u);
  EXPECT_EQ(b.right, 3u);
  // Colour 1 is black and 0 is red: the root is black, and its two children on the deepest level
  // are red.
  EXPECT_EQ(b.colour, 1);
  EXPECT_EQ(cfb_record(*file, 2).colour, 0);
  EXPECT_EQ(cfb_record(*file, 3).colour, 0);
  cfb_check_outside(*file, std::span(three).subspan(1));

  // A lone child is root and deepest level at once, and it still has to be black.
  const std::vector<Node> one{Node::storage("", {}), Node::storage("only", {})};
  const auto single = write(one);
  ASSERT_TRUE(single);
  const CfbRecord only = cfb_record(*single, 1);
  EXPECT_EQ(only.colour, 1);
  EXPECT_EQ(only.left, kNoEntry);
  EXPECT_EQ(only.right, kNoEntry);

  // Five children: root 2, its children 1 and 4, leaves 0 and 3 red at depth 2.
  std::vector<Entry> directory(5);
  const std::vector<std::uint32_t> sorted{0, 1, 2, 3, 4};
  // The middle element becomes the root, the upper one when the count is even: of 0 and 1 that is
  // 1, of 3 and 4 it is 4.
  EXPECT_EQ(sibling_tree(directory, sorted, 2), 2u);
  EXPECT_EQ(directory[2].left, 1u);
  EXPECT_EQ(directory[2].right, 4u);
  EXPECT_EQ(directory[1].left, 0u);
  EXPECT_EQ(directory[4].left, 3u);
  // With only the incomplete last level red, every path down from the root meets two black nodes,
  // as the red-black rule demands.
  const bool red[] = {true, false, false, true, false};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(directory[i].red, red[i]) << i;
  EXPECT_EQ(sibling_tree(directory, {}, 0), kNoEntry);

  // Every size of sibling list up to 40 passes the outside red-black and order check.
  std::vector<Node> many{Node::storage("", {})};
  // Mixed case makes the order depend on upper-casing: "x1" sorts before "Y0", though plain byte
  // order would reverse them. From k = 10 on, longer names bring in the length rule too. The
  // groups g1 to g40 are themselves forty siblings under the root.
  for (int m = 1; m <= 40; ++m) {
    for (int k = 0; k < m; ++k)
      many.push_back(Node::storage(fmt::format("g{}/{}{}", m, k % 3 ? "x" : "Y", k), {}));
  }
  const auto big = write(many);
  ASSERT_TRUE(big);
  cfb_check_outside(*big, {});
}

TEST(CompoundFile, NamesOverThirtyOneUnitsFailTheWholeWrite) {
  const std::string limit(31, 'n');
  // 31 units plus the terminator fill the record's 64-byte name field exactly. The list has no
  // root item, and the write must still succeed.
  EXPECT_TRUE(write(std::vector<Node>{Node::stream("a/" + limit, {1})}));
  // A character beyond the BMP counts as two units.
  const std::string astral = std::string(30, 'n') + "\xF0\x9F\x8E\xB5";
  struct Case {
    std::string path;
    std::string named;
  };
  // The first case puts the long name in an intermediate storage. The error has to quote that one
  // component, not the whole path.
  const Case cases[] = {{"a/" + std::string(32, 'n') + "/b", std::string(32, 'n')}, {astral, astral}};
  for (const Case& c : cases) {
    const auto file = write(std::vector<Node>{Node::storage("", {}), Node::stream(c.path, {1})});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), error::ErrorKind::Internal);
    EXPECT_EQ(file.error().text(), "AAF name too long: " + c.named);
  }
}

TEST(CompoundFile, RepeatedPathsReplaceDataAndClassInPlace) {
  const Clsid first{1};
  const Clsid second{2};
  // In order: "x" becomes entry 1 and "x/s" entry 2, then "x" gets a class, "s" grows from 10 to
  // 5000 bytes and so leaves the mini stream, and "x" changes class. The doubled slashes in the
  // last path add no empty components, so "t" lands in "x" as entry 3.
  const std::vector<Node> items{Node::stream("x/s", cfb_filled(10, 1)), Node::storage("x", first),
                                Node::stream("x/s", cfb_filled(5000, 2)), Node::storage("x", second),
                                Node::stream("//x//t", {7})};
  const auto file = write(items);
  ASSERT_TRUE(file);
  // "x" was made as an intermediate storage by the first item and keeps its number.
  const CfbRecord x = cfb_record(*file, 1);
  EXPECT_EQ(x.name, "x");
  EXPECT_EQ(x.type, 1);
  EXPECT_TRUE(
      std::equal(second.begin(), second.end(), file->begin() + 512 * (cfb_u32(*file, 48) + 1) + 128 + 80));
  EXPECT_EQ(cfb_record(*file, 2).size, 5000u);
  EXPECT_EQ(cfb_record(*file, 3).name, "t");
  // Only the later data of "x/s" is expected; the first 10 bytes must be gone.
  cfb_check_outside(*file, std::vector<Node>{items[2], Node::stream("x/t", {7})});
}

TEST(CompoundFile, LargeFileGetsDifatSectors) {
  // 14,000 sectors of stream data and 3 more need 111 FAT sectors, two past what the header lists.
  const std::vector<Node> items{Node::storage("", {}), Node::stream("big", cfb_filled(14000 * 512, 5)),
                                Node::stream("small", cfb_filled(300, 6))};
  const auto file = write(items);
  ASSERT_TRUE(file);
  const std::uint32_t fat_sectors = cfb_u32(*file, 44);
  // The FAT also covers its own sectors and the DIFAT's: 14003 + 111 + 1 = 14115 entries fit in
  // 111 * 128 = 14208, while 110 sectors would offer only 14080.
  EXPECT_EQ(fat_sectors, 111u);
  EXPECT_EQ(cfb_u32(*file, 72), 1u);
  const std::uint32_t difat = cfb_u32(*file, 68);
  for (std::size_t k = 0; k < 109; ++k) EXPECT_NE(cfb_u32(*file, 76 + 4 * k), kFreeSector);
  // A DIFAT sector continues the header's list with 127 slots; its last word, slot 127, names the
  // next DIFAT sector or ends the chain.
  const std::size_t at = 512 * (difat + 1);
  EXPECT_EQ(cfb_u32(*file, at), cfb_u32(*file, 76 + 4 * 108) + 1);  // FAT sectors 110 and 111
  EXPECT_EQ(cfb_u32(*file, at + 4), cfb_u32(*file, 76 + 4 * 108) + 2);
  EXPECT_EQ(cfb_u32(*file, at + 8), kFreeSector);
  EXPECT_EQ(cfb_u32(*file, at + 4 * 127), kEndOfChain);
  // The DIFAT sector is the last in the file: it starts at 512 * (difat + 1) and ends one sector
  // later.
  EXPECT_EQ(file->size(), 512u * (difat + 2));
  cfb_check_outside(*file, std::span(items).subspan(1));
}

}  // namespace
}  // namespace quor_core::aaf::cfb

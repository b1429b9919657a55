/*
 * Checks the header decoder and the request encoder against byte blocks written as hex, comparing
 * the decoded headers, the table's entries and its counted size. Most tests go through `hpack_hex`
 * and `decode_block`; fault cases go through `hpack_error`, which turns the outcome into text.
 * Where blocks share one `HeaderTable`, their order matters, because each block's indexes refer to
 * what the earlier ones left there. The last test replays blocks produced by a Python script and
 * compares the table after each one.
 */
#include "quor-core/protools/hpack.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quor-core/json/value.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::ptsl::grpc {
namespace {

// Reads two digits at a time, so "4001" gives 0x40, 0x01. A single digit left at the end is
// dropped, and `std::stoi` throws on a pair that doesn't start as a hex number.
std::vector<std::uint8_t> hpack_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The table is the caller's own, so changes the block makes before a fault carry over into the
// next call.
std::string hpack_error(HeaderTable& table, std::string_view hex) {
  auto got = decode_block(table, hpack_hex(hex));
  return got ? "no error" : got.error().display();
}

// One step of a sequence: the block, the headers it decodes to, and the table's state after it,
// not before.
struct RfcBlock {
  std::string_view hex;
  HeaderList headers;
  HeaderList table;  // newest first
  std::uint64_t size;
};

// Runs the blocks in order on one table. `prefix` goes before the first block only, for a table
// size update that then holds for the rest.
void expect_rfc_sequence(std::string_view prefix, const std::vector<RfcBlock>& blocks) {
  HeaderTable table;
  bool first = true;
  for (const auto& block : blocks) {
    const std::string hex = (first ? std::string(prefix) : std::string()) + std::string(block.hex);
    first = false;
    auto got = decode_block(table, hpack_hex(hex));
    // Ends this helper at the first failed block, since the later ones would be read against the
    // wrong table.
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, block.headers) << block.hex;
    EXPECT_EQ(table.entries, block.table) << block.hex;
    EXPECT_EQ(table.size, block.size) << block.hex;
  }
}

const HeaderList kRequest1 = {
    {":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const HeaderList kRequest2 = {{":method", "GET"},
                              {":scheme", "http"},
                              {":path", "/"},
                              {":authority", "www.example.com"},
                              {"cache-control", "no-cache"}};
const HeaderList kRequest3 = {{":method", "GET"},
                              {":scheme", "https"},
                              {":path", "/index.html"},
                              {":authority", "www.example.com"},
                              {"custom-key", "custom-value"}};
// The third request leaves the first two requests' entries behind its own, which pushes
// `:authority` from index 62 to 64.
const HeaderList kRequestTable3 = {
    {"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}};

TEST(HpackRfcExamples, RequestsWithoutHuffman) {
  // In the first block 82, 86 and 84 are static indexes 2, 6 and 4, and 41 adds a value under
  // static name 1. The entry counts 10 + 15 + 32 = 57; `cache-control` adds 13 + 8 + 32 = 53 for
  // 110, and `custom-key` adds 54 for 164.
  expect_rfc_sequence(
      "", {{"828684410f7777772e6578616d706c652e636f6d", kRequest1, {{":authority", "www.example.com"}}, 57},
           {"828684be58086e6f2d6361636865",
            kRequest2,
            {{"cache-control", "no-cache"}, {":authority", "www.example.com"}},
            110},
           {"828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565", kRequest3, kRequestTable3, 164}});
}

TEST(HpackRfcExamples, RequestsWithHuffman) {
  // The sizes match the plain form because an entry counts its decoded length. In 8c the top bit
  // flags Huffman coding and the rest is 12, the coded length of the 15-character host.
  expect_rfc_sequence(
      "", {{"828684418cf1e3c2e5f23a6ba0ab90f4ff", kRequest1, {{":authority", "www.example.com"}}, 57},
           {"828684be5886a8eb10649cbf",
            kRequest2,
            {{"cache-control", "no-cache"}, {":authority", "www.example.com"}},
            110},
           {"828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf", kRequest3, kRequestTable3, 164}});
}

const char* const kDate1 = "Mon, 21 Oct 2013 20:13:21 GMT";
const char* const kDate2 = "Mon, 21 Oct 2013 20:13:22 GMT";
const char* const kCookie = "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1";
const HeaderList kResponse1 = {{":status", "302"},
                               {"cache-control", "private"},
                               {"date", kDate1},
                               {"location", "https://www.example.com"}};
const HeaderList kResponse2 = {{":status", "307"},
                               {"cache-control", "private"},
                               {"date", kDate1},
                               {"location", "https://www.example.com"}};
const HeaderList kResponse3 = {{":status", "200"},
                               {"cache-control", "private"},
                               {"date", kDate2},
                               {"location", "https://www.example.com"},
                               {"content-encoding", "gzip"},
                               {"set-cookie", kCookie}};
// Counts 63 + 65 + 52 + 42 = 222, newest first, so the status is the first to be evicted.
const HeaderList kResponseTable1 = {{"location", "https://www.example.com"},
                                    {"date", kDate1},
                                    {"cache-control", "private"},
                                    {":status", "302"}};
// Adding the 42-byte status would make 264, past 256, so the old status of the same size goes and
// the total stays 222.
const HeaderList kResponseTable2 = {{":status", "307"},
                                    {"location", "https://www.example.com"},
                                    {"date", kDate1},
                                    {"cache-control", "private"}};
// Three additions evict four entries: the date (65) pushes out `cache-control`, the encoding (52)
// the old date, and the cookie (98) both the location and the status. That leaves 98 + 52 + 65 =
// 215.
const HeaderList kResponseTable3 = {{"set-cookie", kCookie}, {"content-encoding", "gzip"}, {"date", kDate2}};

// The responses assume a 256-byte table: the first block opens with that size update.
TEST(HpackRfcExamples, ResponsesWithEvictionWithoutHuffman) {
  // The update 3fe101 reads as 31 from the full 5-bit prefix, plus 0x61 = 97, plus 1 * 128, which
  // is 256. In the third block c1 (index 65) still finds `cache-control`, because the eviction
  // only comes with the date after it.
  expect_rfc_sequence(
      "3fe101",
      {{"4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d546e17687474"
        "707"
        "33a2f2f7777772e6578616d706c652e636f6d",
        kResponse1, kResponseTable1, 222},
       {"4803333037c1c0bf", kResponse2, kResponseTable2, 222},
       {"88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d4153444a"
        "4b4"
        "8514b425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b2076657273696f6e3d31",
        kResponse3, kResponseTable3, 215}});
}

TEST(HpackRfcExamples, ResponsesWithEvictionWithHuffman) {
  expect_rfc_sequence("3fe101", {{"488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e91"
                                  "9d29ad171863c78f0b97c8e9ae82a"
                                  "e43d3",
                                  kResponse1, kResponseTable1, 222},
                                 {"4883640effc1c0bf", kResponse2, kResponseTable2, 222},
                                 {"88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e782"
                                  "1dd7f2e6c7b335dfdfcd5b3960d5a"
                                  "f27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
                                  kResponse3, kResponseTable3, 215}});
}

TEST(HpackTable, SizeUpdatesAndIndexing) {
  HeaderTable table;
  // Literal with indexing, new name: x = 1. Index 62 is then that entry.
  ASSERT_TRUE(decode_block(table, hpack_hex("400178013"
                                            "1")));
  EXPECT_EQ(*table_entry(table, 62), (std::pair<std::string, std::string>{"x", "1"}));
  ASSERT_TRUE(decode_block(table, hpack_hex("4001790132")));  // y = 2 is now the newest
  EXPECT_EQ(*table_entry(table, 62), (std::pair<std::string, std::string>{"y", "2"}));
  EXPECT_EQ(*table_entry(table, 63), (std::pair<std::string, std::string>{"x", "1"}));
  // Two entries take indexes 62 and 63, so 64 is the first one past the end. Neither this fault
  // nor the next one changes the table.
  EXPECT_EQ(hpack_error(table, "c0"), "header index 64 out of range");
  EXPECT_EQ(hpack_error(table, "80"), "header index 0");

  // A size update mid-block to 0 empties the table; the headers around it still decode.
  auto got = decode_block(table, hpack_hex("be2082"));
  ASSERT_TRUE(got) << got.error().display();
  // The first pair is a copy made before the table was emptied, so it outlives its entry. 82 is a
  // static index and doesn't depend on the table.
  EXPECT_EQ(*got, (HeaderList{{"y", "2"}, {":method", "GET"}}));
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.size, 0U);
  EXPECT_EQ(hpack_error(table, "be"), "header index 62 out of range");

  // 4,097 is refused; 4,096 after a smaller size is accepted.
  EXPECT_EQ(hpack_error(table, "3fe21f"), "header table size above what was allowed");
  // The bytes e1 1f add 97 + 31 * 128 = 4,065 to the prefix's 31, which makes 4,096; e2 makes it
  // one more.
  EXPECT_EQ(hpack_error(table, "3fe11f"), "no error");
  // The maximum was 0 since the update above, so a new size is held to the fixed ceiling and not
  // to the current maximum.
  EXPECT_EQ(table.max, 4096U);
}

TEST(HpackTable, EntryBiggerThanTheTableEmptiesItButStillDecodes) {
  HeaderTable table;
  ASSERT_TRUE(decode_block(table, hpack_hex("3f11"
                                            "4001610162")));  // max 48; a = b takes 34
  // 3f11 is 31 + 17 = 48, which leaves 14 bytes beside this entry.
  EXPECT_EQ(table.size, 34U);
  auto got = decode_block(table, hpack_hex("40016310"
                                           "30313233343536373839303132333435"));
  ASSERT_TRUE(got) << got.error().display();  // c = 16 bytes: 49 > 48
  // The header is returned although it couldn't be stored, and the older entry is gone as well:
  // making room evicts before the new entry turns out not to fit.
  EXPECT_EQ(*got, (HeaderList{{"c", "0123456789012345"}}));
  EXPECT_TRUE(table.entries.empty());
  EXPECT_EQ(table.size, 0U);
}

TEST(HpackTable, NeverIndexedAndWithoutIndexingLeaveTheTableAlone) {
  HeaderTable table;
  auto plain = decode_block(table, hpack_hex("0001610162"));
  auto never = decode_block(table, hpack_hex("1001610162"));
  // The 4-bit prefix is full, so the index is 15 + 0x10 = 31.
  auto by_name = decode_block(table, hpack_hex("1f100131"));  // name from static entry 31
  ASSERT_TRUE(plain && never && by_name);
  EXPECT_EQ(*plain, (HeaderList{{"a", "b"}}));
  EXPECT_EQ(*never, *plain);
  EXPECT_EQ(*by_name, (HeaderList{{"content-type", "1"}}));
  EXPECT_TRUE(table.entries.empty());
}

// Each case fails for one reason. In "008518ffffffff" the code for "a" is 00011, so 0x18 and the
// next two bits spell it twice, and exactly 30 one bits remain, the end-of-string code.
// "0084ffffffff" has 32 one bits, two more than that code.
TEST(HpackFaults, EachFaultHasItsSentence) {
  struct Case {
    std::string_view hex;
    std::string_view error;
  } cases[] = {
      {"80", "header index 0"},
      {"be", "header index 62 out of range"},
      {"ff80808080808001", "header integer too large"},  // a sixth continuation byte follows
      {"ff8080808080", "header block cut short"},        // the fifth extra byte still continues
      {"ff", "header block cut short"},
      {"40", "header block cut short"},
      {"0001", "header string cut short"},
      {"00", "header block cut short"},
      {"0081ff", "bad Huffman padding"},          // 8 bits of padding
      {"00811e", "bad Huffman padding"},          // "a", then padding with a 0 bit
      {"0084ffffffff", "bad Huffman code"},       // end-of-string code followed by more bits
      {"008518ffffffff", "bad Huffman padding"},  // "aa", then the end-of-string code ends it
      {"3fe21f", "header table size above what was allowed"},
      {"7f80", "header block cut short"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case keeps index 62 out of range and the cases independent of one
    // another.
    HeaderTable table;
    EXPECT_EQ(hpack_error(table, c.hex), c.error) << c.hex;
  }
}

TEST(HpackFaults, LengthsAndStringsAreBoundedByTheBlock) {
  HeaderTable table;
  // The largest 7-bit-prefix integer, as a string length: the block can never hold it.
  EXPECT_EQ(hpack_error(table, "007fffffffff0f"), "header string cut short");
  // Empty Huffman string, invalid UTF-8 replaced.
  auto got = decode_block(table, hpack_hex("000161"
                                           "80"
                                           "000162"
                                           "02ff61"));
  ASSERT_TRUE(got) << got.error().display();
  // The literal is split because a hex escape takes as many hex digits as follow: joined, the "a"
  // would become part of \xBD.
  EXPECT_EQ(*got, (HeaderList{{"a", ""},
                              {"b",
                               "\xEF\xBF\xBD"
                               "a"}}));
}

TEST(HpackFaults, ChangesBeforeAFaultStay) {
  HeaderTable table;
  EXPECT_EQ(hpack_error(table,
                        "4001610162"
                        "80"),
            "header index 0");
  // The first header was stored before index 0 failed, so a caller can't treat a failed block as
  // having left the table unchanged.
  EXPECT_EQ(table.entries, (HeaderList{{"a", "b"}}));
}

// A block that indexes one 4,000-byte value `references` times after adding it: each
// one-byte index copies the whole entry.
std::vector<std::uint8_t> hpack_repeats(std::size_t references) {
  // Literal with indexing, new name "x", then the value's length 4,000 with a 7-bit prefix.
  std::vector<std::uint8_t> block = hpack_hex(
      "400178"
      "7fa11e");
  // The length bytes 7f a1 1e read as 127 + 33 + 30 * 128 = 4,000.
  block.insert(block.end(), 4000, 'v');
  // The entry counts 1 + 4,000 + 32 = 4,033, which fits the default 4,096, so the index finds it.
  block.insert(block.end(), references, 0xbe);  // index 62, the entry just added
  return block;
}

// The literal itself is a header too, so 258 references give 259 headers, or 1,044,547 bytes. One
// more makes 1,048,580, just 4 past the cap of 1,048,576. The last case is about 254 KB on the
// wire and would decode to about 1 GB.
TEST(HpackFaults, DecodedHeadersAreCappedAt1MiB) {
  // Each header counts 4,033 bytes: 259 of them stay within 1 MiB, 260 are past it.
  for (const auto& [references, outcome] : {std::pair<std::size_t, std::string_view>{258, "259 headers"},
                                            {259, "headers too large"},
                                            {250'000, "headers too large"}}) {
    HeaderTable table;
    auto got = decode_block(table, hpack_repeats(references));
    EXPECT_EQ(got ? fmt::format("{} headers", got->size()) : got.error().display(), outcome) << references;
  }
}

TEST(HpackRequest, BlockIsTheSameLiteralsEveryCall) {
  HeaderTable table;
  const std::string block = request_headers("127.0.0.1:31416");
  // The total includes the 15 characters of this authority, so it changes with the address's
  // length.
  EXPECT_EQ(block.size(), 163U);
  // The length 14 is passed because the literal starts with a zero byte, which would otherwise end
  // the string at once.
  EXPECT_EQ(block.substr(0, 14), std::string("\x00\x07:method\x04POST", 14));
  EXPECT_EQ(request_headers("127.0.0.1:31416"), block);
  // The encoder's output reads back with the decoder.
  auto got =
      decode_block(table, std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
  ASSERT_TRUE(got);
  // Positions 3 and 6 tie the test to the order in which the headers are written.
  EXPECT_EQ(got->at(3), (std::pair<std::string, std::string>{":authority", "127.0.0.1:31416"}));
  EXPECT_EQ(got->at(6), (std::pair<std::string, std::string>{"user-agent", "zelv-audio/0.1.0"}));
}

// A length below 127 fits the 7-bit prefix. From 127 on, the prefix is full and the rest follows
// in 7-bit groups, lowest first: 300 - 127 = 173 is 45 + 128, written as ad 01. A length of
// exactly 127 still needs a zero byte after the prefix.
TEST(HpackRequest, LongStringsTakeTheMultiByteLength) {
  struct Case {
    std::size_t length;
    std::string prefix;
  } cases[] = {{126, "\x7e"}, {127, std::string("\x7f\x00", 2)}, {128, "\x7f\x01"}, {300, "\x7f\xad\x01"}};
  for (const auto& c : cases) {
    std::string buffer;
    put_hpack_string(buffer, std::string(c.length, 'v'));
    EXPECT_EQ(buffer.substr(0, c.prefix.size()), c.prefix) << c.length;
    EXPECT_EQ(buffer.size(), c.prefix.size() + c.length);
    BlockPosition position{std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size())};
    EXPECT_EQ(hpack_string(position)->size(), c.length);
  }
}

// Expects an array of [name, value] string pairs and keeps their order, which the comparisons with
// `HeaderList` rely on.
HeaderList hpack_pairs(const json::Value& list) {
  HeaderList out;
  for (const auto& pair : *list.array())
    out.emplace_back(*pair.array()->at(0).string(), *pair.array()->at(1).string());
  return out;
}

TEST(HpackAgainstAnotherEncoder, RandomBlocksDecodeAlikeOnOneTable) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"hpack"}), "python3 with hpack");
  const auto script = tools::source_dir() / "quor-core/protools/hpack_random_blocks.py";
  for (const char* seed : {"1", "2", "3"}) {
    const tools::Ran ran = tools::run("python3", {script.native(), seed, "300"});
    ASSERT_TRUE(ran.ok());
    // One table lasts for a whole seed, so an error in one block's indexing or eviction also shows
    // up in the blocks after it.
    HeaderTable table;
    std::istringstream lines(ran.out);
    int blocks = 0;
    for (std::string line; std::getline(lines, line); ++blocks) {
      auto record = json::parse_value(line);
      ASSERT_TRUE(record) << line;
      auto got = decode_block(table, hpack_hex(*record->find("block")->string()));
      ASSERT_TRUE(got) << got.error().display() << " in " << line;
      EXPECT_EQ(*got, hpack_pairs(*record->find("headers"))) << line;
      // Comparing the table as well catches a wrong entry that no later block happens to refer to.
      EXPECT_EQ(table.entries, hpack_pairs(*record->find("table"))) << line;
    }
    // Without this count, a script that printed nothing would pass.
    EXPECT_EQ(blocks, 300);
  }
}

}  // namespace
}  // namespace quor_core::ptsl::grpc

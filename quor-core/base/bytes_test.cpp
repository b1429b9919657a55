#include "quor-core/base/bytes.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::bytes {
namespace {

std::vector<std::byte> of(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

TEST(BytesTest, ReadsBothOrdersAtAnOffsetWithTheTopBitSet) {
  // The top bits must not sign-extend or overflow into the next byte's place.
  const auto b = of({0x00, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10});
  EXPECT_EQ(be16(b, 1), 0xFEDCu);
  EXPECT_EQ(le16(b, 1), 0xDCFEu);
  EXPECT_EQ(be32(b, 1), 0xFEDCBA98u);
  EXPECT_EQ(le32(b, 1), 0x98BADCFEu);
  EXPECT_EQ(be64(b, 1), 0xFEDCBA9876543210u);
  EXPECT_EQ(le64(b, 1), 0x1032547698BADCFEu);

  const std::array<std::uint8_t, 4> u = {0x80, 0x00, 0x00, 0x01};
  EXPECT_EQ(be32(u, 0), 0x80000001u);
  EXPECT_EQ(le32(u, 0), 0x01000080u);
  static_assert(read_be<std::uint32_t>(std::array<std::uint8_t, 4>{1, 2, 3, 4}.data()) == 0x01020304u);
}

TEST(BytesTest, AppendsWhatTheReadersReadBack) {
  std::vector<std::byte> out = of({0xAA});
  put_be16(out, 0x1234);
  put_le16(out, 0x1234);
  put_be32(out, 0xFEDCBA98u);
  put_le32(out, 0xFEDCBA98u);
  put_be64(out, 0x0123456789ABCDEFu);
  put_le64(out, 0x0123456789ABCDEFu);
  EXPECT_EQ(out.size(), 1u + 2 * (2 + 4 + 8));
  EXPECT_EQ(out[1], std::byte{0x12});
  EXPECT_EQ(out[3], std::byte{0x34});
  EXPECT_EQ(be16(out, 1), 0x1234u);
  EXPECT_EQ(le16(out, 3), 0x1234u);
  EXPECT_EQ(be32(out, 5), 0xFEDCBA98u);
  EXPECT_EQ(le32(out, 9), 0xFEDCBA98u);
  EXPECT_EQ(be64(out, 13), 0x0123456789ABCDEFu);
  EXPECT_EQ(le64(out, 21), 0x0123456789ABCDEFu);

  // Any integer width into a plain byte buffer; a negative value as its two's complement.
  std::vector<std::uint8_t> raw;
  put_le<std::uint16_t>(raw, 0xFFFE);
  put_le<std::int32_t>(raw, -2);
  put_be<std::uint8_t>(raw, 7);
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 7}));
}

TEST(BytesTest, TextAndBytesAreOneViewBothWays) {
  // Bytes past 0x7F and a NUL inside survive the round trip: nothing is decoded or cut short.
  const auto b = of({'a', 0x00, 0xC3, 0xA9, 0xFF});
  const std::string_view text = as_text(b);
  EXPECT_EQ(text, std::string_view("a\0\xC3\xA9\xFF", 5));
  EXPECT_EQ(static_cast<const void*>(text.data()), static_cast<const void*>(b.data()));
  const auto back = as_bytes(text);
  ASSERT_EQ(back.size(), b.size());
  EXPECT_TRUE(std::equal(back.begin(), back.end(), b.begin()));
  EXPECT_TRUE(as_text(std::span<const std::byte>()).empty());
}

}  // namespace
}  // namespace quor_core::bytes

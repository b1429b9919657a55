/*
 * Pins down the branding helpers: logo type detection, the Base64 rules, when a branding is empty,
 * and the printed dates. Two small builders supply a JPEG-like byte string and a logo whose MIME
 * type is fixed, and the logo tests pass these through the real encoder and decoder.
 */
#include "quor-core/model/branding.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::brand {
namespace {

using BrandingBytes = std::vector<std::uint8_t>;

BrandingBytes branding_jpeg() {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0, 0xFF, 0xD9};
}

// The MIME type is PNG whatever the data is, so a JPEG result can only have come from the bytes.
Logo stored_logo(std::string data) {
  Logo logo;
  logo.mime = "image/png";
  logo.data = std::move(data);
  return logo;
}

TEST(Logo, DataUriReadsTheBytesNotTheMime) {
  const std::string b64 = base64_encode(branding_jpeg());
  // A line break after the tenth character must be gone from the URI.
  EXPECT_EQ(stored_logo(b64.substr(0, 10) + "\n" + b64.substr(10)).data_uri(),
            "data:image/jpeg;base64," + b64);
  // The two ways to get none: "-" fails the decoding, while "hi" decodes well but has neither
  // signature.
  EXPECT_EQ(stored_logo("iVBO-").data_uri(), std::nullopt);
  EXPECT_EQ(stored_logo(base64_encode(BrandingBytes{'h', 'i'})).data_uri(), std::nullopt);
}

TEST(Logo, ImageKindFromTheFirstBytes) {
  EXPECT_EQ(image_kind(BrandingBytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), ImageKind::Png);
  // One byte short of the full PNG signature.
  EXPECT_EQ(image_kind(BrandingBytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}), ImageKind::None);
  EXPECT_EQ(image_kind(branding_jpeg()), ImageKind::Jpeg);
  EXPECT_EQ(image_kind(BrandingBytes{0xFF, 0xD8}), ImageKind::None);
  EXPECT_EQ(image_kind(BrandingBytes{'G', 'I', 'F', '8', '9', 'a'}), ImageKind::None);
}

TEST(Base64, LenientInThreeWaysStrictInOne) {
  EXPECT_EQ(base64_encode(BrandingBytes{}), "");
  EXPECT_EQ(base64_encode(BrandingBytes{'A'}), "QQ==");
  EXPECT_EQ(base64_encode(BrandingBytes{'A', 'B'}), "QUI=");
  // The bits fall into 62, 63, 62, 63, covering both non-alphanumeric characters.
  EXPECT_EQ(base64_encode(BrandingBytes{0xFB, 0xFF, 0xBF}), "+/+/");
  const BrandingBytes abc = {'A', 'B', 'C'};
  EXPECT_EQ(base64_decode("QU\r\nJD"), abc);
  // Nothing after the first "=" is looked at, so "?" and "!" do no harm there.
  EXPECT_EQ(base64_decode("QUJD==more?!"), abc);
  EXPECT_EQ(base64_decode("QUI"), (BrandingBytes{'A', 'B'}));  // unpadded
  EXPECT_EQ(base64_decode("QUJDR"), abc);                      // a lone trailing character adds nothing
  EXPECT_EQ(base64_decode("QU-D"), std::nullopt);
  EXPECT_EQ(base64_decode("QU_D"), std::nullopt);
}

TEST(Branding, Emptiness) {
  EXPECT_TRUE(Branding{}.is_empty());
  Branding blank;
  blank.name = "  \n";
  EXPECT_TRUE(blank.is_empty());
  Branding coloured;
  // Presence alone counts; the text need not be a hex colour.
  coloured.accent = "blue";
  EXPECT_FALSE(coloured.is_empty());
}

TEST(Dates, LocalCalendarTimeAtAnOffset) {
  const std::int64_t new_year_2024 = 1704067200;
  EXPECT_EQ(date_time(new_year_2024, -300), "31 Dec 2023, 19:00");
  // One second before the epoch belongs to the day before: the division must round down, not
  // towards zero.
  EXPECT_EQ(date_iso(-1, 0), "1969-12-31");
  const std::int64_t t = 1709647679;  // 2024-03-05 14:07:59 UTC
  EXPECT_EQ(date_iso(t, 0), "2024-03-05");
  EXPECT_EQ(date_time_iso(t, 0), "2024-03-05 14:07");
  EXPECT_EQ(date_time(t, 0), "5 Mar 2024, 14:07");
  // Ten hours on from 14:07 passes midnight, so the date moves too.
  EXPECT_EQ(date_time_iso(t, 600), "2024-03-06 00:07");
  EXPECT_EQ(date_iso(951782400, 0), "2000-02-29");
  EXPECT_EQ(date_iso(-62135596800, 0), "0001-01-01");
  // A time read from a damaged record can sit at either end of the range: the offset never wraps
  // it round to the other end.
  constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
  constexpr auto kFirst = std::numeric_limits<std::int64_t>::min();
  // Adding 3600 seconds to the last value would overflow; the expected text is that of the
  // unshifted time.
  EXPECT_EQ(date_time_iso(kLast, 60), date_time_iso(kLast, 0));
  EXPECT_EQ(date_time_iso(kFirst, -600), date_time_iso(kFirst, 0));
  // Thirteen characters cover a twelve-digit year and its dash: four digits are a minimum width,
  // not a limit.
  EXPECT_EQ(date_time_iso(kLast, 0).substr(0, 13), "292277026596-");
}

}  // namespace
}  // namespace quor_core::brand

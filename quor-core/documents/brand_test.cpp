/*
 * Tests how logos are made, refused and read back, and which sentences a branding's problems
 * produce. The pictures are built byte by byte, so a test can change one property, such as
 * interlacing or the number of colour components, and expect the matching refusal. `logo_of` goes
 * round `logo_from_bytes` and puts damaged or mislabelled data straight into a logo, which is the
 * way to reach the errors of `pdf_image` and `problems`.
 */
#include "quor-core/documents/brand.hpp"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/documents/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"

namespace quor_core::brand {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG stores its numbers: 258 becomes 0, 0, 1, 2.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A 1 × 1 gray PNG, optionally interlaced; CRCs are not read, so they are left zero.
Bytes tiny_png(std::uint8_t interlace = 0) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // Length, type, data, CRC. The length covers the data alone, so an empty IEND has length 0.
  const auto chunk = [&](std::string_view type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(out, 0);
  };
  Bytes ihdr;
  put32(ihdr, 1);
  put32(ihdr, 1);
  // Bit depth 8, colour type 0 (gray), then compression and filter method 0. With the two sizes
  // before and the interlace byte after, the header has its 13 bytes.
  for (std::uint8_t b : {8, 0, 0, 0}) ihdr.push_back(b);
  ihdr.push_back(interlace);
  chunk("IHDR", ihdr);
  // The picture's single row: a filter byte of 0, then one gray sample.
  const std::string z = pdf::deflate(Bytes{0, 0x7f});
  chunk("IDAT", Bytes(z.begin(), z.end()));
  chunk("IEND", {});
  return out;
}

// Start marker, a frame header for a 1 × 1 picture of 8 bits, and the end marker. There is no
// picture data, so it serves checks that need nothing beyond the header.
Bytes jpeg(std::uint8_t components) {
  return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 1, 0, 1, components, 1, 0x11, 0, 0xFF, 0xD9};
}

using testing::branding;

// The type is always given as PNG, whatever the data holds, so a JPEG that still works shows that
// `mime` is ignored.
Logo logo_of(std::string data) {
  Logo logo;
  logo.mime = "image/png";
  logo.data = std::move(data);
  return logo;
}

// A logo that was made unexpectedly gives "<made>", so the comparison fails with readable text
// instead of asking a success for its error.
std::string error_of(const Result<Logo>& r) { return r ? "<made>" : r.error().display(); }

TEST(Logo, MadeOnlyFromPrintablePngOrJpeg) {
  auto png = logo_from_bytes(tiny_png(), "logo.png");
  ASSERT_TRUE(png) << error_of(png);
  EXPECT_EQ(png->mime, "image/png");
  EXPECT_EQ(png->file_name, "logo.png");
  EXPECT_EQ(base64_decode(png->data), tiny_png());
  EXPECT_EQ(logo_from_bytes(jpeg(3), "")->mime, "image/jpeg");

  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  EXPECT_EQ(error_of(logo_from_bytes(gif, "a.gif")), "The logo has to be a PNG or JPEG image.");
  // The signature is that of a PNG, so the type check passes and the refusal comes from trying the
  // picture in `pdf_image`.
  EXPECT_EQ(error_of(logo_from_bytes(tiny_png(1), "")),
            "That PNG is interlaced. Save it again without interlacing and try again.");
  EXPECT_EQ(error_of(logo_from_bytes(jpeg(4), "")),
            "That JPEG is in print (CMYK) colours. Save it as a PNG or an RGB JPEG and try again.");
}

TEST(Logo, FilesUpToTwoMebibytes) {
  temp_dir::TempDir dir("logo");
  Bytes padded = tiny_png();
  padded.resize(2'097'152, 0);  // bytes after IEND are never read
  const auto exact = dir.write("exact.png", std::string(padded.begin(), padded.end()));
  // One byte over the limit, 2,097,153 in all.
  padded.push_back(0);
  const auto over = dir.write("over.png", std::string(padded.begin(), padded.end()));
  auto logo = logo_from_file(exact);
  ASSERT_TRUE(logo) << error_of(logo);
  EXPECT_EQ(logo->file_name, "exact.png");
  EXPECT_EQ(
      error_of(logo_from_file(over)),
      "That logo is over 2 MB. Save a smaller copy (a few hundred pixels wide is plenty) and try again.");
  EXPECT_EQ(logo_from_file(dir / "missing.png").error().kind(), error::ErrorKind::Io);
}

TEST(Logo, PdfImageReadsTheBytesNotTheMime) {
  const std::string b64 = base64_encode(jpeg(1));
  // The 17 bytes make 24 base64 characters, and the line break falls inside a group of four;
  // decoding has to skip it.
  EXPECT_TRUE(pdf_image(logo_of(b64.substr(0, 10) + "\n" + b64.substr(10))));
  // "-" isn't in the standard base64 alphabet, so decoding fails before the type is looked at.
  EXPECT_EQ(pdf_image(logo_of("iVBO-")).error().display(), "The logo's data is damaged. Add it again.");
  EXPECT_EQ(pdf_image(logo_of(base64_encode(Bytes{'h', 'i'}))).error().display(),
            "The logo has to be a PNG or JPEG image.");
}

TEST(Branding, Problems) {
  EXPECT_TRUE(problems(branding([](Branding& b) { b.name = std::string(600, 'x'); })).empty());
  EXPECT_EQ(problems(branding([](Branding& b) { b.name = std::string(601, 'x'); })),
            std::vector<std::string>{"The name is longer than 600 characters."});
  std::string accented;
  for (int i = 0; i < 601; ++i) accented += "\u00e9";  // 601 characters, 1202 bytes
  // The sentences come in the order `problems` checks, the colour before the closing words.
  EXPECT_EQ(problems(branding([&](Branding& b) {
              b.accent = "blue";
              b.footer = accented;
            })),
            (std::vector<std::string>{"The colour \"blue\" isn't a colour like #1F6FEB.",
                                      "The closing words is longer than 600 characters."}));
  EXPECT_EQ(problems(branding([](Branding& b) { b.logo = logo_of("@@"); })),
            std::vector<std::string>{"The logo's data is damaged. Add it again."});
  // A leading space and lower-case digits are accepted in a colour.
  EXPECT_TRUE(problems(branding([](Branding& b) { b.accent = " #1f6feb"; })).empty());
}

}  // namespace
}  // namespace quor_core::brand

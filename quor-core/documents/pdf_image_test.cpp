/*
 * Checks the PNG and JPEG readers against pictures made byte by byte, against PIL's own pixels and
 * through PDF tools. Small builders put together a PNG, a JPEG frame header or an Exif block from
 * a few parameters, so that a case can break one thing at a time. Decoded samples are inflated
 * again before they are compared, while refusals are compared as whole sentences. The last test
 * follows a logo from file bytes through a finished PDF to rendered pixels.
 */
#include "quor-core/documents/pdf_image.hpp"

#include <zlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/documents/pdf.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::pdf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A string or view passes its zero bytes through, but a bare literal ends at its first zero. That
// is why the row strings below are built with an explicit length.
Bytes bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// `uncompress` needs the whole output buffer up front, so 64 MiB are set aside and then cut to the
// size it reports. A stream that is damaged, or inflates to more than that, gives "<damaged>",
// which no expected sample string equals, so the comparison fails with a readable value.
std::string inflate_all(const std::string& z) {
  std::string out(64 << 20, '\0');
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                 z.size()) != Z_OK)
    return "<damaged>";
  out.resize(size);
  return out;
}

// Writes the high byte first, the order PNG uses for lengths, sizes and checksums: 4000 (0xFA0)
// becomes 00 00 0F A0. `shift` must stay signed, since the loop ends when it drops from 0 to -8.
void put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data but not the
// length; hence the joined `typed` buffer. With `good_crc` false a zero is written in place of the
// checksum.
void chunk(Bytes& out, std::string_view type, const Bytes& data, bool good_crc = true) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out,
        good_crc ? static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))) : 0);
}

// The defaults describe one 8-bit gray pixel, so a case names only what differs. Designated
// initializers must follow the order of declaration, so moving a field here breaks the cases that
// set it together with its neighbours.
struct PngSpec {
  std::uint32_t width = 1, height = 1;
  std::uint8_t depth = 8, colour = 0, interlace = 0;
  // Nothing checks these bytes against the size and depth above, which lets a case supply too few.
  // A row is one filter byte plus its pixels rounded up to whole bytes: 3 pixels of 1 bit take 1 +
  // 1 bytes.
  std::string rows{};  // filtered rows, filter bytes included
  Bytes plte{}, trns{}, exif{};
  bool iend = true, good_crc = true;
};

// A PNG built byte by byte, for the cases image tools will not write.
Bytes png(const PngSpec& s) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  put32(ihdr, s.width);
  put32(ihdr, s.height);
  // The two zeros are the compression and filter methods, the only values PNG defines for them.
  ihdr.insert(ihdr.end(), {s.depth, s.colour, 0, 0, s.interlace});
  chunk(out, "IHDR", ihdr, s.good_crc);
  // Palette, transparency and Exif chunks go before the pixel data, and tRNS after PLTE, as PNG
  // orders them. An empty field leaves its chunk out, which is how the "no palette" case is made.
  if (!s.plte.empty()) chunk(out, "PLTE", s.plte, s.good_crc);
  if (!s.trns.empty()) chunk(out, "tRNS", s.trns, s.good_crc);
  if (!s.exif.empty()) chunk(out, "eXIf", s.exif, s.good_crc);
  // The rows are compressed with the library's own `deflate`, so a fault there would show up in
  // the decoder tests too.
  const std::string z = deflate(bytes_of(s.rows));
  chunk(out, "IDAT", bytes_of(z), s.good_crc);
  if (s.iend) chunk(out, "IEND", {}, s.good_crc);
  return out;
}

// Success becomes "<decoded>", so one table can list pictures that must be accepted beside those
// that must be refused.
std::string error_of(const Result<Image>& r) { return r ? "<decoded>" : r.error().display(); }
std::string unreadable(std::string_view reason) {
  return "The logo couldn't be read (" + std::string(reason) +
         "). Save it again as a PNG or JPEG and try again.";
}

TEST(PngDecoder, SamplesAreBroughtToEightBits) {
  struct Case {
    const char* what;
    PngSpec spec;
    bool gray;
    std::string samples;
    std::optional<std::string> alpha;
  };
  // Some expected values traced: 2-bit 0x1b holds 0, 1, 2, 3, and times 85 that is 00 55 aa ff.
  // Palette bytes 01 50 hold the indexes 0, 1 and 5; the third lies past the two entries. For the
  // filters, Average's second pixel is 2 + (7 + 16) / 2 = 13, rounded down, and Paeth's has left
  // 8, above 13 and upper left 7, so it predicts 13 and gives 14 (0x0e).
  const std::vector<Case> cases = {
      {"2-bit gray scales to 0..255",
       {.width = 4, .depth = 2, .colour = 0, .rows = std::string("\0\x1b", 2)},
       true,
       std::string("\x00\x55\xaa\xff", 4),
       std::nullopt},
      {"1-bit gray, bits from the top",
       {.width = 3, .depth = 1, .colour = 0, .rows = std::string("\0\xa0", 2)},
       true,
       std::string("\xff\x00\xff", 3),
       std::nullopt},
      {"16-bit RGB keeps the high byte",
       {.depth = 16, .colour = 2, .rows = std::string("\0\x12\x34\x56\x78\x9a\xbc", 7)},
       false,
       std::string("\x12\x56\x9a", 3),
       std::nullopt},
      {"opaque RGBA has no alpha",
       {.colour = 6, .rows = std::string("\0\x01\x02\x03\xff", 5)},
       false,
       std::string("\x01\x02\x03", 3),
       std::nullopt},
      {"RGBA keeps its opacity",
       {.colour = 6, .rows = std::string("\0\x01\x02\x03\x80", 5)},
       false,
       std::string("\x01\x02\x03", 3),
       std::string("\x80", 1)},
      {"16-bit gray and alpha",
       {.depth = 16, .colour = 4, .rows = std::string("\0\xab\xcd\x10\x00", 5)},
       true,
       std::string("\xab", 1),
       std::string("\x10", 1)},
      {"palette with a short tRNS, index past the palette is black",
       {.width = 3,
        .depth = 4,
        .colour = 3,
        .rows = std::string("\0\x01\x50", 3),
        .plte = {10, 20, 30, 40, 50, 60, 70, 80},  // two entries and a stray byte
        .trns = {0}},
       false,
       std::string("\x0a\x14\x1e\x28\x32\x3c\x00\x00\x00", 9),
       std::string("\x00\xff\xff", 3)},
      {"gray tRNS is ignored",
       {.colour = 0, .rows = std::string("\0\x07", 2), .trns = {0, 7}},
       true,
       std::string("\x07", 1),
       std::nullopt},
      {"no IEND and wrong CRCs still decode",
       {.colour = 0, .rows = std::string("\0\x09", 2), .iend = false, .good_crc = false},
       true,
       std::string("\x09", 1),
       std::nullopt},
      {"filters Sub, Up, Average and Paeth",
       {.width = 2,
        .height = 4,
        .colour = 0,
        .rows = std::string("\1\x0a\x05\2\x01\x01\3\x02\x02\4\x01\x01", 12)},
       true,
       std::string("\x0a\x0f\x0b\x10\x07\x0d\x08\x0e", 8),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto image = Image::from_png(png(c.spec));
    ASSERT_TRUE(image) << c.what << ": " << error_of(image);
    const auto& p = std::get<Image::Png>(image->kind);
    EXPECT_EQ(p.gray, c.gray) << c.what;
    EXPECT_EQ(p.width, c.spec.width) << c.what;
    EXPECT_EQ(inflate_all(p.samples), c.samples) << c.what;
    EXPECT_EQ(p.alpha.has_value(), c.alpha.has_value()) << c.what;
    // The line before has already reported an opacity plane present on one side only; this guard
    // just avoids reading an empty optional.
    if (p.alpha && c.alpha) {
      EXPECT_EQ(inflate_all(*p.alpha), *c.alpha) << c.what;
    }
  }
}

TEST(PngDecoder, RefusesWhatItCannotRead) {
  const Bytes signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes runs_past = png({.rows = std::string("\0\0", 2)});
  // The closing IEND chunk is 12 bytes, so dropping 20 also takes the checksum of IDAT and its
  // last 4 data bytes, while its length field still promises them.
  runs_past.resize(runs_past.size() - 20);  // IDAT now runs past the end
  Bytes bad_zlib = png({.rows = std::string("\0\0", 2)});
  // The signature (8) and the IHDR chunk (4 + 4 + 13 + 4 = 25) end at 33, and the length and type
  // of IDAT take 8 more. Flipping the bits of byte 41 turns the compression method in its low half
  // from 8 into 7, which zlib rejects. An extra chunk before IDAT would move this offset.
  bad_zlib[33 + 8] ^= 0xFF;  // the zlib header of the first IDAT
  // Two cases rest on the order of checks: 4001 x 4000 is 16,004,000 pixels and has no rows, yet
  // must be refused for its size and not as cut short. The 2 x 2 picture needs 2 x (1 + 2) = 6
  // bytes and has 3.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {bytes_of("GIF89a..........."), unreadable("not a PNG")},
      {signature, unreadable("no header")},
      {runs_past, unreadable("cut short")},
      {png({.width = 0, .rows = ""}), unreadable("it's empty or too big")},
      {png({.width = 4001, .height = 4000, .depth = 1}), unreadable("it's empty or too big")},
      {png({.interlace = 1, .rows = std::string("\0\0", 2)}),
       "That PNG is interlaced. Save it again without interlacing and try again."},
      {png({.colour = 5, .rows = std::string("\0\0", 2)}), unreadable("unknown colour type")},
      {png({.depth = 4, .colour = 2, .rows = std::string("\0\0", 2)}), unreadable("unknown bit depth")},
      {png({.colour = 3, .rows = std::string("\0\0", 2)}), unreadable("no palette")},
      {bad_zlib, unreadable("damaged data")},
      {png({.width = 2, .height = 2, .rows = std::string("\0\0\0", 3)}), unreadable("cut short")},
      {png({.rows = std::string("\5\0", 2)}), unreadable("unknown filter")},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(error_of(Image::from_png(cases[i].first)), cases[i].second) << "case " << i;
}

// 4000 x 4000 is exactly 16,000,000 and must pass; the refusal table above holds the nearest size
// over it, one column wider.
TEST(PngDecoder, SixteenMillionPixelsIsTheLimit) {
  const std::string rows(std::size_t{501} * 4000, '\0');  // 1-bit gray: 500 bytes and a filter byte a row
  auto image = Image::from_png(png({.width = 4000, .height = 4000, .depth = 1, .rows = rows}));
  ASSERT_TRUE(image) << error_of(image);
  EXPECT_EQ(std::get<Image::Png>(image->kind).height, 4000U);
}

// PNGs saved by python3-pil in its usual modes (adaptive filters), checked against PIL's own pixels.
TEST(PngDecoder, AgreesWithPilOnItsFiles) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"PIL"}), "python3-pil");
  temp_dir::TempDir dir("png");
  // For each mode the script saves a PNG, opens it again and writes PIL's colour and opacity bytes
  // beside it; the opacity file is empty when the mode has none. The palette picture gets
  // opacities for its first 8 entries only (0, 20 up to 140), so later indexes must come out
  // opaque. The 1-bit picture is 29 pixels wide, so its rows end 5 bits into a byte.
  const std::string script = R"(
import sys, PIL.Image as I
out = sys.argv[1]
def pattern(mode, w, h):
    im = I.new(mode, (w, h))
    bands = len(im.getbands())
    im.putdata([tuple((x * 7 + y * 13 + b * 50 + (x * y) % 31) % 256 for b in range(bands)) if bands > 1
                else (x * 7 + y * 13 + (x * y) % 31) % 256 for y in range(h) for x in range(w)])
    return im
cases = {"rgb": pattern("RGB", 37, 23), "rgba": pattern("RGBA", 40, 17), "l": pattern("L", 33, 9),
         "la": pattern("LA", 21, 11), "p": pattern("RGB", 19, 13).quantize(16)}
cases["p"].info["transparency"] = bytes(range(0, 160, 20))
cases["one"] = pattern("L", 29, 5).convert("1")
for name, im in cases.items():
    im.save(f"{out}/{name}.png", **({"transparency": cases["p"].info["transparency"]} if name == "p" else {}))
    back = I.open(f"{out}/{name}.png")
    if back.mode == "P":
        rgba = back.convert("RGBA")
        colour, alpha = rgba.convert("RGB"), rgba.getchannel("A")
    elif back.mode in ("RGBA", "LA"):
        colour, alpha = back.convert("RGB" if back.mode == "RGBA" else "L"), back.getchannel("A")
    else:
        colour, alpha = back.convert("L" if back.mode in ("L", "1") else "RGB"), None
    open(f"{out}/{name}.colour", "wb").write(colour.tobytes())
    open(f"{out}/{name}.alpha", "wb").write(alpha.tobytes() if alpha else b"")
)";
  auto made = tools::run("python3", {"-c", script, dir.path().native()});
  ASSERT_TRUE(made.ok()) << made.out;
  for (const char* name : {"rgb", "rgba", "l", "la", "p", "one"}) {
    auto read = [&](std::string ext) {
      // Binary mode keeps the bytes as written. A file that can't be opened reads as empty, which
      // the decoder assertion below then reports for a PNG.
      std::ifstream in(dir.path() / (std::string(name) + ext), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string file = read(".png");
    auto image = Image::from_png(bytes_of(file));
    ASSERT_TRUE(image) << name << ": " << error_of(image);
    const auto& p = std::get<Image::Png>(image->kind);
    EXPECT_EQ(inflate_all(p.samples), read(".colour")) << name;
    // A missing opacity plane counts as an empty string, matching the empty file the script writes
    // for modes without one.
    EXPECT_EQ(p.alpha ? inflate_all(*p.alpha) : std::string(), read(".alpha")) << name;
  }
}

// The height goes before the width, high byte first, as in a JPEG frame header: 200 x 800 (height
// x width) is stored as 00 C8 03 20. Unequal sizes in the tests therefore catch a decoder that
// swaps the two.
Bytes jpeg_frame(std::uint8_t marker, std::uint8_t precision, std::uint16_t h, std::uint16_t w,
                 std::uint8_t comps) {
  // An application segment with its own length, a fill byte, then the frame header.
  const std::uint8_t bytes[] = {0xFF,
                                0xD8,
                                0xFF,
                                0xE0,
                                0x00,
                                0x06,
                                'J',
                                'F',
                                'I',
                                'F',
                                0xFF,
                                0xFF,
                                marker,
                                0x00,
                                0x11,
                                precision,
                                static_cast<std::uint8_t>(h >> 8),
                                static_cast<std::uint8_t>(h),
                                static_cast<std::uint8_t>(w >> 8),
                                static_cast<std::uint8_t>(w),
                                comps,
                                1,
                                0x11,
                                0,
                                0xFF,
                                0xD9};
  return Bytes(std::begin(bytes), std::end(bytes));
}

TEST(JpegFrame, SizeAndComponentsFromTheFrameHeader) {
  // Baseline, extended sequential and progressive frames: the three kinds accepted here. The
  // refusal table below tries other frame markers.
  for (std::uint8_t marker : {0xC0, 0xC1, 0xC2}) {
    auto image = Image::from_jpeg(jpeg_frame(marker, 8, 200, 800, 3));
    ASSERT_TRUE(image) << error_of(image);
    const auto& j = std::get<Image::Jpeg>(image->kind);
    EXPECT_EQ(j.width, 800U);
    EXPECT_EQ(j.height, 200U);
    EXPECT_EQ(j.components, 3);
    EXPECT_EQ(j.bytes.size(), jpeg_frame(marker, 8, 200, 800, 3).size());  // carried whole
  }
  EXPECT_EQ(std::get<Image::Jpeg>(Image::from_jpeg(jpeg_frame(0xC0, 8, 1, 1, 1))->kind).components, 1);

  const std::string cmyk =
      "That JPEG is in print (CMYK) colours. Save it as a PNG or an RGB JPEG and try again.";
  Bytes cut = jpeg_frame(0xC0, 8, 1, 1, 3);
  // Sixteen bytes end just after the precision, so the frame marker is there but the height and
  // width are not.
  cut.resize(16);
  // The frame followed by `tail` in place of its end marker: a table segment whose body holds FF D9,
  // a scan header, then scan data with a stuffed FF 00 and a restart marker.
  const auto then = [](Bytes tail) {
    Bytes out = jpeg_frame(0xC0, 8, 10, 10, 3);
    // Takes off the FF D9 that `jpeg_frame` ends with, so whether the result is whole depends on
    // `tail` alone.
    out.resize(out.size() - 2);
    // The pair FF D9 already occurs inside these bytes. The cut-short cases below therefore fail
    // if the decoder takes any FF D9 in the file for the end marker.
    const Bytes scan = {0xFF, 0xC4, 0x00, 0x05, 0xFF, 0xD9, 0x00, 0xFF, 0xDA, 0x00,
                        0x03, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  ASSERT_TRUE(Image::from_jpeg(then({0xFF, 0xD9})));
  ASSERT_TRUE(Image::from_jpeg(then({0xFF, 0xD9, 'M', 'P', 'F'})));  // data after the end are carried
  // Of the two short segment cases, length 0x20 asks for 32 bytes where 8 are left. Length 7 fits,
  // but leaves a single zero byte in which no marker can start. Both must end as "no image size
  // found" without reading past the buffer.
  const std::vector<std::pair<Bytes, std::string>> refused = {
      {bytes_of("\x89PNG"), unreadable("not a JPEG")},
      {{0xFF, 0xD8, 0xFF}, unreadable("no image size found")},
      {cut, unreadable("no image size found")},
      // A segment whose length runs past the end of the file.
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x20, 0, 0, 0, 0, 0, 0}, unreadable("no image size found")},
      {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x07, 0, 0, 0, 0, 0, 0}, unreadable("no image size found")},
      {jpeg_frame(0xC0, 8, 0, 10, 3), unreadable("it has no size")},
      {jpeg_frame(0xC0, 8, 10, 10, 4), cmyk},
      // Cut off in its scan (a download that stopped): readers would show only its top part.
      {then({0x78, 0x9A}), unreadable("cut short")},
      {then({0xFF}), unreadable("cut short")},
      // Frames that readers print blank: lossless, hierarchical, arithmetic-coded and 12-bit.
      {jpeg_frame(0xC3, 8, 10, 10, 3), unreadable("a kind of JPEG documents can't show")},
      {jpeg_frame(0xC5, 8, 10, 10, 3), unreadable("a kind of JPEG documents can't show")},
      {jpeg_frame(0xC9, 8, 10, 10, 3), unreadable("a kind of JPEG documents can't show")},
      {jpeg_frame(0xC1, 12, 10, 10, 3), unreadable("a kind of JPEG documents can't show")},
  };
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(error_of(Image::from_jpeg(refused[i].first)), refused[i].second) << "case " << i;
}

// A TIFF block whose first directory holds a tag before the orientation and, unless `orientation`
// is 0, the orientation as one SHORT, in either byte order.
Bytes tiff_block(bool little, std::uint16_t orientation) {
  // The byte-order mark, the number 42 and the offset of the first directory, which follows at
  // once at byte 8.
  Bytes out = little ? Bytes{'I', 'I', 42, 0, 8, 0, 0, 0} : Bytes{'M', 'M', 0, 42, 0, 0, 0, 8};
  const auto u16 = [&](std::uint16_t v) {
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    out.insert(out.end(),
               little ? std::initializer_list<std::uint8_t>{lo, hi} : std::initializer_list{hi, lo});
  };
  const auto entry = [&](std::uint16_t tag, std::uint16_t value) {
    u16(tag);
    u16(3);  // SHORT
    // The count is a 32-bit 1 written as two halves, so the half holding the 1 comes first in
    // little-endian and second in big-endian.
    u16(little ? 1 : 0);
    u16(little ? 0 : 1);
    // A SHORT sits at the start of its 4-byte value field in both byte orders, so the padding
    // follows it either way.
    u16(value);
    u16(0);
  };
  u16(orientation == 0 ? 1 : 2);
  // TIFF wants entries in ascending tag order, and 0x0100 comes before 0x0112. A reader that looks
  // at the first entry alone would miss the orientation.
  entry(0x0100, 640);  // the image width, to be passed over
  if (orientation != 0) entry(0x0112, orientation);
  // A zero offset: no further directory.
  out.insert(out.end(), {0, 0, 0, 0});
  return out;
}

// `jpeg` with an Exif segment holding `tiff` right after its start marker.
Bytes with_exif(Bytes jpeg, const Bytes& tiff) {
  Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // The segment length counts its own two bytes but not the marker. With the 38-byte block of two
  // entries the segment is 48 bytes, so 46 (00 2E) is stored. It can be filled in only once the
  // block has been appended.
  segment[2] = static_cast<std::uint8_t>((segment.size() - 2) >> 8);
  segment[3] = static_cast<std::uint8_t>(segment.size() - 2);
  // Offset 2 is just past FF D8, which has to stay first for the bytes to count as a JPEG.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// Documents draw the pixels as stored, so a picture that viewers turn or mirror by its orientation
// tag would come out on its side or back to front: it is refused in words instead.
TEST(PdfImageOrientation, TurnedPicturesAreRefused) {
  const std::string turned =
      "That logo is stored turned or mirrored, and only its orientation tag shows it upright. Save it again "
      "upright and try again.";
  const Bytes frame = jpeg_frame(0xC0, 8, 20, 40, 3);
  // The PNG chunk takes the TIFF block bare, without the "Exif" and two zeros that precede it in a
  // JPEG segment.
  const auto png_with = [](const Bytes& exif) { return png({.rows = std::string("\0\0", 2), .exif = exif}); };
  Bytes cut_exif = with_exif(frame, tiff_block(false, 6));
  // Marker, length and "Exif" prefix end at byte 12, so 20 keeps just the 8-byte TIFF header and
  // loses the directory.
  cut_exif.resize(20);  // the segment runs past the end: no size, nothing turned read from it
  struct Case {
    const char* what;
    Bytes bytes;
    bool jpeg;
    std::string expected;
  };
  // Values 2, 3, 6 and 8 must be refused, while 1, no tag and the undefined 9 must be accepted.
  // Damaged Exif in a PNG doesn't spoil a picture whose pixels are readable.
  const std::vector<Case> cases = {
      {"jpeg turned a quarter, big-endian", with_exif(frame, tiff_block(false, 6)), true, turned},
      {"jpeg upside down, little-endian", with_exif(frame, tiff_block(true, 3)), true, turned},
      {"jpeg mirrored", with_exif(frame, tiff_block(true, 2)), true, turned},
      {"jpeg upright", with_exif(frame, tiff_block(false, 1)), true, "<decoded>"},
      {"jpeg without orientation", with_exif(frame, tiff_block(true, 0)), true, "<decoded>"},
      {"jpeg orientation out of range", with_exif(frame, tiff_block(true, 9)), true, "<decoded>"},
      {"jpeg exif cut short", cut_exif, true, unreadable("no image size found")},
      {"png turned", png_with(tiff_block(false, 8)), false, turned},
      {"png upright", png_with(tiff_block(true, 1)), false, "<decoded>"},
      {"png damaged exif", png_with({'M', 'M', 0, 42, 0xFF}), false, "<decoded>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(c.jpeg ? Image::from_jpeg(c.bytes) : Image::from_png(c.bytes)), c.expected) << c.what;
}

// A logo with alpha and a real JPEG, embedded and read back by poppler; the page is rendered too.
TEST(PdfImages, ReadersShowThem) {
  QUOR_NEED_TOOLS("python3", "pdfimages", "pdftoppm", "qpdf");
  QUOR_NEED(tools::have_python_modules({"PIL"}), "python3-pil");
  temp_dir::TempDir dir("pdfimg");
  auto made = tools::run("python3", {"-c", R"(
import sys, PIL.Image as I, PIL.ImageDraw as D
im = I.new("RGBA", (80, 20), (0, 0, 0, 0))
D.Draw(im).ellipse((0, 0, 19, 19), fill=(200, 30, 30, 255))
im.save(sys.argv[1] + "/logo.png")
I.new("RGB", (64, 32), (30, 90, 200)).save(sys.argv[1] + "/p.jpg", progressive=True, quality=90)
I.new("L", (16, 16), 128).save(sys.argv[1] + "/g.jpg")
)",
                                     dir.path().native()});
  ASSERT_TRUE(made.ok());
  Pdf doc;
  for (const char* name : {"logo.png", "p.jpg", "g.jpg"}) {
    std::ifstream in(dir.path() / name, std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), {});
    auto image = std::string_view(name).ends_with(".png") ? Image::from_png(bytes_of(file))
                                                          : Image::from_jpeg(bytes_of(file));
    ASSERT_TRUE(image) << name << ": " << error_of(image);
    // The order of this loop fixes the indexes used by `doc.image` below: 0 is the logo, 1 the
    // colour JPEG and 2 the gray one.
    doc.images.push_back(std::move(*image));
  }
  // The white page goes down first, because later drawing covers earlier drawing; the other way
  // round it would hide the pictures.
  doc.rect({255, 255, 255}, 0, 0, 595, 842);
  doc.image(0, 48, 48, 320, 80);
  doc.image(1, 48, 200, 128, 64);
  doc.image(2, 300, 200, 64, 64);
  const auto path = dir.write("images.pdf", std::move(doc).finish("Images"));
  EXPECT_TRUE(tools::run("qpdf", {"--check", path.native()}).ok());
  auto list = tools::run("pdfimages", {"-list", path.native()});
  ASSERT_TRUE(list.ok());
  // The spacing is part of the match, so these strings depend on the column layout of `pdfimages`.
  // The opacity plane is listed as an smask row of the logo's size, and "jpeg" in the last column
  // shows that those pictures are still stored as JPEG.
  EXPECT_NE(list.out.find("image      80    20  rgb     3   8  image"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("smask      80    20  gray    1   8  image"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("image      64    32  rgb     3   8  jpeg"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("image      16    16  gray    1   8  jpeg"), std::string::npos) << list.out;
  // At 36 dpi one pixel covers 2 points. `-singlefile` leaves the page number out of the name, so
  // the output is `page.png`.
  ASSERT_TRUE(tools::run("pdftoppm",
                         {"-r", "36", "-png", "-singlefile", path.native(), (dir.path() / "page").native()})
                  .ok());
  // The red disc shows (at 48 + 40 pt, 48 + 40 pt = 44 px at 36 dpi) and the transparent rest of
  // the logo leaves the page white beside it.
  auto px =
      tools::run("python3", {"-c",
                             "import sys,PIL.Image as I;im=I.open(sys.argv[1]).convert('RGB');"
                             "print(im.getpixel((44,44)), im.getpixel((150,44)), im.getpixel((56,116)))",
                             (dir.path() / "page.png").native()});
  ASSERT_TRUE(px.ok());
  // Pixel (150, 44) is the point (300, 88), inside the logo's box (48 to 368 across) but right of
  // the disc, so it tests the opacity plane. Pixel (56, 116) is the point (112, 232), the centre
  // of the blue JPEG.
  EXPECT_EQ(px.out, "(200, 30, 30) (255, 255, 255) (30, 90, 200)\n");
}

}  // namespace
}  // namespace quor_core::pdf

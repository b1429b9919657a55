/*
 * Checks text measuring, escaping and line breaking, then the drawing operators and the layout of
 * the finished file. The first tests work on exact widths, so their limits are chosen right at or
 * just beside a break. The drawing test compares a page's content as text, and the file tests look
 * for object numbers that follow from the order of pages and images. The same two-page document is
 * then handed to outside PDF tools.
 */
#include "quor-core/documents/pdf.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::pdf {
namespace {

constexpr Colour kInk{21, 23, 28};

// The span points into the caller's string and owns nothing. A temporary string is fine as an
// argument within one expression, but the result must not be kept after it.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PdfText, WidthsComeFromTheFontMetrics) {
  // In thousandths of the font size, H is 722, e 556, l 222 and o 556: 2278 in all, or 22.78 at
  // size 10.
  EXPECT_FLOAT_EQ(text_width("Hello", Font::Helvetica, 10), 22.78F);
  EXPECT_FLOAT_EQ(text_width("Hello", Font::HelveticaBold, 10), 7.22F + 5.56F + 2.78F + 2.78F + 6.11F);
  // Courier gives each character 600, so four characters make 24. Counting the 7 UTF-8 bytes
  // instead would give 42.
  EXPECT_FLOAT_EQ(text_width("i\u00e9\u4e2d\t", Font::Courier, 10), 24.0F);
  // The arrow is drawn, and so measured, as "to"; a character the encoding lacks as "?".
  EXPECT_FLOAT_EQ(text_width("a\u2192b", Font::Helvetica, 12), text_width("atob", Font::Helvetica, 12));
  EXPECT_FLOAT_EQ(text_width("\u4e2d", Font::Helvetica, 10), text_width("?", Font::Helvetica, 10));
  EXPECT_FLOAT_EQ(text_width("", Font::Helvetica, 10), 0.0F);
}

TEST(PdfText, EscapingGivesAsciiStringBodies) {
  // Characters beyond ASCII become three octal digits of their WinAnsi code: é is 0xE9, so \351.
  // The fixed three digits matter in "\2005", where the euro sign (0x80) is followed by a real 5.
  // Control characters become a question mark.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"caf\u00e9 \u20ac5", "caf\\351 \\2005"},
      {"\u4e2d\ttab\nline", "?\?tab?line"},
      {"A \u2192 B", "A to B"},
      {"\u201cq\u201d \u2013 \u2026", "\\223q\\224 \\226 \\205"},
      {"\x7f", "?"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape(in), out) << in;
  // Ÿ lies in the 0x80 to 0x9F range, where WinAnsi departs from Unicode; from 0xA0 up the codes
  // agree. 0x81 has no character there, so it gives a question mark.
  EXPECT_EQ(win_ansi(U'\u0178'), 0x9F);
  EXPECT_EQ(win_ansi(U'\u00a0'), 0xA0);
  EXPECT_EQ(win_ansi(0x81), '?');
}

TEST(PdfText, FitCutsWithAnEllipsis) {
  // "Hello" is 22.78 wide at Helvetica 10; the ellipsis is 10.
  EXPECT_EQ(fit("Hello  ", Font::Helvetica, 10, 100), "Hello  ");
  // A width equal to the limit still fits, so nothing is cut.
  EXPECT_EQ(fit("Hello", Font::Helvetica, 10, 22.78F), "Hello");
  EXPECT_EQ(fit("Hello", Font::Helvetica, 10, 22.0F), "H\u2026");  // "He…" is 22.78
  // The ellipsis is returned even though it is wider (10) than the limit of 5, so the result can
  // exceed the width asked for.
  EXPECT_EQ(fit("Hello", Font::Helvetica, 10, 5), "\u2026");
  // Four characters take 24 and don't fit in 20, but two and the ellipsis take 18. The cut falls
  // between characters, never inside the two bytes of an é.
  EXPECT_EQ(fit("\u00e9\u00e9\u00e9\u00e9", Font::Courier, 10, 20), "\u00e9\u00e9\u2026");
}

TEST(PdfText, WrapFillsLinesGreedily) {
  EXPECT_TRUE(wrap("", Font::Helvetica, 10, 100).empty());
  EXPECT_TRUE(wrap(" \n\t ", Font::Helvetica, 10, 100).empty());
  EXPECT_EQ(wrap("  Hello   \n  Hello ", Font::Helvetica, 10, 100),
            (std::vector<std::string>{"Hello Hello"}));
  // Two words and the space take 22.78 + 2.78 + 22.78 = 48.34, which fits in 50; a third would
  // not.
  EXPECT_EQ(wrap("Hello Hello Hello", Font::Helvetica, 10, 50),
            (std::vector<std::string>{"Hello Hello", "Hello"}));
  // A word too long for a line of its own is cut, not continued on the next. Ten Courier
  // characters fill 60, so nine letters and the ellipsis remain.
  EXPECT_EQ(wrap("Hi Supercalifragilistic Hi", Font::Courier, 10, 60),
            (std::vector<std::string>{"Hi", "Supercali\u2026", "Hi"}));
}

TEST(PdfDrawing, OperatorsAreExactLines) {
  Pdf doc;
  EXPECT_TRUE(doc.pages.empty());
  doc.rect({138, 143, 153}, 48, 100, 499, 2.5F);
  ASSERT_EQ(doc.pages.size(), 1U);  // the first drawing starts page 1
  doc.text("(caf\u00e9)", Font::HelveticaBold, kInk, 48, 72, 22);
  doc.hline({225, 227, 232}, 48, 845.5F, 499);
  doc.image(0, 10, 10, 20, 20);  // no image 0: nothing
  // The byte "x" is no real JPEG; placing a picture needs only its index.
  doc.images.push_back(Image{Image::Jpeg{"x", 3, 1, 1}});
  doc.image(0, 387, 48, 160, 40);
  // Callers measure down from the top and PDF up from the bottom of an 842-point page. The
  // rectangle's lower edge is 842 - 100 - 2.5 = 739.50 and the picture's is 842 - 48 - 40 = 754.
  // Text is placed by its baseline, 842 - 72 = 770. The line at 845.5 lies below the page and is
  // written as -3.50, not dropped.
  EXPECT_EQ(doc.pages[0],
            "0.541 0.561 0.600 rg 48.00 739.50 499.00 2.50 re f\n"
            "BT /F2 22.00 Tf 0.082 0.090 0.110 rg 48.00 770.00 Td (\\(caf\\351\\)) Tj ET\n"
            "0.882 0.890 0.910 RG 0.5 w 48.00 -3.50 m 547.00 -3.50 l S\n"
            "q 160.00 0 0 40.00 387.00 754.00 cm /Im0 Do Q\n");
}

TEST(PdfFile, EmptyDocumentHasNoPages) {
  const std::string bytes = Pdf{}.finish("Nothing");
  EXPECT_TRUE(bytes.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  EXPECT_NE(bytes.find("<< /Type /Pages /Kids [] /Count 0 >>"), std::string::npos);
  // Seven entries are the free entry 0 and six objects that exist even without pages.
  EXPECT_NE(bytes.find("xref\n0 7\n0000000000 65535 f \n"), std::string::npos);
  EXPECT_TRUE(bytes.ends_with("%%EOF\n"));
}

// Two pages (the second blank) and two images, only the first with a soft mask.
std::string two_page_document() {
  Pdf doc;
  const std::string gray2x1 = "\x00\xff";
  const std::string rgb1x1 = "\xff\x00\x00";
  doc.images.push_back(
      Image{Image::Png{deflate(as_bytes(rgb1x1)), deflate(as_bytes(std::string("\x80", 1))), false, 1, 1}});
  doc.images.push_back(
      Image{Image::Png{deflate(as_bytes(std::string(gray2x1.data(), 2))), std::nullopt, true, 2, 1}});
  doc.text("Caf\u00e9 costs \u20ac5 (really)", Font::Helvetica, kInk, 48, 72, 12);
  doc.image(0, 48, 100, 40, 40);
  doc.image(1, 100, 100, 80, 40);
  // Added directly, since drawing alone would not leave a blank page.
  doc.pages.emplace_back();
  return std::move(doc).finish("R\u00e9sum\u00e9 (test)");
}

TEST(PdfFile, ObjectsAreNumberedPagesThenImages) {
  const std::string bytes = two_page_document();
  // Pages start at 7, after the six fixed objects, and take two numbers each: the page and its
  // contents.
  EXPECT_NE(bytes.find("<< /Type /Pages /Kids [7 0 R 9 0 R] /Count 2 >>"), std::string::npos);
  EXPECT_NE(
      bytes.find(
          "7 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 "
          "R /F2 4 0 R /F3 5 0 R >> /XObject << /Im0 11 0 R /Im1 13 0 R >> >> /Contents 8 0 R >>"),
      std::string::npos);
  EXPECT_NE(bytes.find("9 0 obj\n<< /Type /Page"), std::string::npos);
  EXPECT_NE(bytes.find("10 0 obj\n<< /Length 0 >>\nstream\n\nendstream"), std::string::npos);
  // The opacity plane takes the number after its picture, 12 after 11, which pushes the second
  // picture to 13.
  EXPECT_NE(bytes.find("11 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                       "/ColorSpace /DeviceRGB /Filter /FlateDecode /SMask 12 0 R /Length"),
            std::string::npos);
  EXPECT_NE(bytes.find("12 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                       "/ColorSpace /DeviceGray /Filter /FlateDecode /Length"),
            std::string::npos);
  EXPECT_NE(bytes.find("13 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                       "/ColorSpace /DeviceGray /Filter /FlateDecode /Length"),
            std::string::npos);
  // The size counts the free entry 0 as well as the 13 objects.
  EXPECT_NE(bytes.find("trailer\n<< /Size 14 /Root 1 0 R /Info 6 0 R >>"), std::string::npos);
  EXPECT_NE(bytes.find("<< /Title (R\\351sum\\351 \\(test\\)) /Producer (Zelv Audio) >>"), std::string::npos);
  // Every xref entry points at its object.
  const std::size_t xref = bytes.find("xref\n");
  for (int i = 1; i <= 13; ++i) {
    // "xref" and "0 14" with their line ends take 5 bytes each, so entry 0 starts 10 bytes on, and
    // entries are 20 bytes long with the offset in the first 10 digits. A table of 100 entries or
    // more would make the second line longer and shift this start.
    const std::size_t offset = std::stoul(bytes.substr(xref + 10 + 20 * static_cast<std::size_t>(i), 10));
    // The number's own digits plus the 6 characters of " 0 obj".
    EXPECT_EQ(bytes.substr(offset, std::to_string(i).size() + 6), std::to_string(i) + " 0 obj") << i;
  }
}

TEST(PdfFile, RealReadersAcceptIt) {
  QUOR_NEED_TOOLS("qpdf", "pdfinfo", "pdftotext", "pdfimages");
  temp_dir::TempDir dir("pdf");
  const auto path = dir.write("a.pdf", two_page_document());
  auto check = tools::run("qpdf", {"--check", path.native()});
  EXPECT_TRUE(check.ok()) << check.out;
  auto info = tools::run("pdfinfo", {path.native()});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info.out.find("Title:           R\u00e9sum\u00e9 (test)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Producer:        Zelv Audio"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info.out;
  auto text = tools::run("pdftotext", {"-layout", path.native(), "-"});
  ASSERT_TRUE(text.ok());
  // The accented letter, the euro sign and the brackets come back as typed, so both the escaping
  // and the font encoding are understood by the reader.
  EXPECT_NE(text.out.find("Caf\u00e9 costs \u20ac5 (really)"), std::string::npos) << text.out;
  auto images = tools::run("pdfimages", {"-list", path.native()});
  ASSERT_TRUE(images.ok());
  EXPECT_NE(images.out.find("image       1     1  rgb     3   8  image"), std::string::npos) << images.out;
  EXPECT_NE(images.out.find("smask       1     1  gray    1   8  image"), std::string::npos) << images.out;
  EXPECT_NE(images.out.find("image       2     1  gray    1   8  image"), std::string::npos) << images.out;
}

}  // namespace
}  // namespace quor_core::pdf

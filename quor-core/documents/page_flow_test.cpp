/*
 * Checks the layout through what it leaves behind: the drawing operators in each page's text and
 * the position y. Expected numbers follow from the page geometry, with heights turned round
 * because PDF counts from the bottom of an 842 point page while the layout counts from the top.
 * Header, facts, table and callout are tried alone on a fresh Flow, some with y moved down first
 * to force a page break. The last test builds a whole document and lets outside PDF tools read it.
 */
#include "quor-core/documents/page_flow.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/documents/html_csv.hpp"
#include "quor-core/documents/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::doc {
namespace {

using brand::testing::branding;

// A logo of the given pixel size: a baseline JPEG frame header is all the layout reads.
brand::Logo logo(std::uint16_t width, std::uint16_t height) {
  // Height comes before width, each with its high byte first: 800 is 0x03, 0x20. The casts keep
  // just the low eight bits.
  const std::vector<std::uint8_t> jpeg = {0xFF,
                                          0xD8,
                                          0xFF,
                                          0xC0,
                                          0x00,
                                          0x11,
                                          8,
                                          static_cast<std::uint8_t>(height >> 8),
                                          static_cast<std::uint8_t>(height),
                                          static_cast<std::uint8_t>(width >> 8),
                                          static_cast<std::uint8_t>(width),
                                          3,
                                          1,
                                          0x11,
                                          0,
                                          0xFF,
                                          0xD9};
  brand::Logo l;
  l.mime = "image/jpeg";
  l.data = brand::base64_encode(jpeg);
  return l;
}

bool has(const std::string& page, std::string_view op) { return page.find(op) != std::string::npos; }

TEST(FlowHeader, LogoScaledIntoItsBoxAtTheRight) {
  struct Case {
    std::uint16_t w, h;
    const char* op;
  };
  // One logo held back by its width, one by its height and one that is enlarged. For 800 × 200 the
  // size is 160 × 40, the left edge 547 - 160 = 387 and the lower edge 842 - 48 - 40 = 754.
  for (const Case& c : {Case{800, 200, "q 160.00 0 0 40.00 387.00 754.00 cm /Im0 Do Q"},
                        Case{100, 100, "q 44.00 0 0 44.00 503.00 750.00 cm /Im0 Do Q"},
                        Case{10, 1, "q 160.00 0 0 16.00 387.00 778.00 cm /Im0 Do Q"}}) {
    const auto b = branding([&](auto& b) { b.logo = logo(c.w, c.h); });
    Flow flow("L", b);
    flow.header(b, "T", "");
    EXPECT_TRUE(has(flow.pdf.pages[0], c.op)) << flow.pdf.pages[0];
    // Logo bottom + 10 is the accent rule's top; the title sits 32 below it.
    const float rule = 48 + static_cast<float>(c.h) * std::min(160.0F / c.w, 44.0F / c.h) + 10;
    // The 32 is the 8 after the rule's top and the 24 down to the title's baseline. For the first
    // case that makes 98 + 32 = 130.
    EXPECT_FLOAT_EQ(flow.y, rule + 32) << c.w;
  }
}

TEST(FlowHeader, WithoutABrandThereIsNoRule) {
  Flow flow("L", brand::Branding{});
  flow.header(brand::Branding{}, "Report", "");
  // The exact page shows that nothing else is drawn. The title's baseline is 48 + 24 = 72 from the
  // top, so 842 - 72 = 770 in the file.
  EXPECT_EQ(flow.pdf.pages[0], "BT /F2 22.00 Tf 0.082 0.090 0.110 rg 48.00 770.00 Td (Report) Tj ET\n");
  EXPECT_FLOAT_EQ(flow.y, 72);
}

TEST(FlowHeader, UndecodableLogoLeavesTheFullWidthToTheName) {
  const std::string name(60, 'W');  // 60 × 11.32 points at Helvetica-Bold 12: wider than 499
  const auto b = branding([&](auto& b) {
    b.name = name;
    b.accent = "#1F6FEB";
    b.logo = logo(10, 10);
    // Breaks the data of a logo that was fine, so the header has a logo set but no image to draw.
    b.logo->data = "****";
  });
  Flow flow("L", b);
  flow.header(b, "T", "");
  EXPECT_TRUE(flow.pdf.images.empty());
  // The name has to be cut at 499; had the failed logo kept its room, it would be cut at 323.
  EXPECT_TRUE(
      has(flow.pdf.pages[0], "(" + pdf::escape(pdf::fit(name, pdf::Font::HelveticaBold, 12, 499)) + ")"));
  // The rule is 2.5 high, so its lower edge in the file is 842 - 72 - 2.5 = 767.50. The colour is
  // the accent, 0x1F being 31 / 255 = 0.122.
  EXPECT_TRUE(
      has(flow.pdf.pages[0], "0.122 0.435 0.922 rg 48.00 767.50 499.00 2.50 re f"));  // top at 48 + 14 + 10
}

TEST(FlowBlocks, FactsShareTheWidth) {
  Flow flow("L", brand::Branding{});
  const std::string long_value(40, 'M');
  // Four facts share 499, which is 124.75 each; the second is the one too long for its share.
  flow.facts({{"Files", "12"}, {"Passed", long_value}, {"Failed", "0"}, {"Warnings", "1"}});
  const std::string& page = flow.pdf.pages[0];
  EXPECT_TRUE(has(page, "48.00 738.00 499.00 40.00 re f"));  // top at 48 + 16
  EXPECT_TRUE(has(page, "182.75 763.00 Td (Passed)"));       // 48 + 124.75 + 10, baseline 64 + 15
  // The share less 16. The checks after it make sure the value really was cut and now fits, so the
  // comparison isn't with an uncut text.
  const std::string cut = pdf::fit(long_value, pdf::Font::HelveticaBold, 10, 108.75F);
  EXPECT_TRUE(cut.ends_with("\u2026"));
  EXPECT_LE(pdf::text_width(cut, pdf::Font::HelveticaBold, 10), 108.75F);
  EXPECT_TRUE(has(page, "182.75 748.00 Td (" + pdf::escape(cut) + ")"));
  EXPECT_FLOAT_EQ(flow.y, 104);
  // An empty list must not even add the gap above the row.
  flow.facts({});
  EXPECT_FLOAT_EQ(flow.y, 104);
}

TEST(FlowBlocks, TableRowsDrawOnlyAsManyCellsAsColumns) {
  Flow flow("L", brand::Branding{});
  const std::vector<Column> columns = {{0, 130, "Track"}, {130, 40, "Stems"}};
  flow.table_header(columns);
  // The second cell is too long and has its own font and colour; the third has no column to go in.
  flow.table_row(columns, {{"Song"}, {"Very long cell text", pdf::Font::Courier, kCrit}, {"extra"}});
  const std::string& page = flow.pdf.pages[0];
  // The column starts at 48 + 130 = 178, and its label's baseline is 48 + 12 = 60 from the top,
  // 782 in the file.
  EXPECT_TRUE(has(page, "178.00 782.00 Td (Stems)"));
  // 40 - 4 leaves 36 points, and a Courier character at 8.5 is 5.1 wide, so seven fit: six letters
  // and the ellipsis, written as octal 205. The baseline is 65 + 13 = 78 from the top, 764 in the
  // file.
  EXPECT_TRUE(has(page, "BT /F3 8.50 Tf 0.776 0.157 0.157 rg 178.00 764.00 Td (Very l\\205) Tj ET"));
  EXPECT_FALSE(has(page, "extra"));
  EXPECT_FLOAT_EQ(flow.y, 48 + 12 + 5 + 13 + 4);
}

TEST(FlowBlocks, CalloutBreaksAsAWhole) {
  Flow flow("L", brand::Branding{});
  // The box needs 25 points and 750 + 25 = 775, one more than the page allows.
  flow.y = 750;  // 4 + one line of 15 + 6 more would pass 774
  flow.callout("one two three", kPass, 11);
  ASSERT_EQ(flow.pdf.pages.size(), 2U);
  // Leaving the page has to draw its footer. The octal 267 is the middle dot.
  EXPECT_TRUE(has(flow.pdf.pages[0], "(L \\267 page 1) Tj ET"));
  // The bar is as high as the box, 15 + 6 = 21, so its lower edge is 842 - 52 - 21 = 769 in the
  // file.
  EXPECT_TRUE(
      has(flow.pdf.pages[1], "0.106 0.498 0.231 rg 48.00 769.00 2.50 21.00 re f"));  // top 52, one line
  EXPECT_FLOAT_EQ(flow.y, 52 + 21);
}

// The baselines of the texts a page draws, as y from the top of the page.
std::vector<float> baselines(const std::string& page) {
  // Reads the number just before each " Td (", the second of the two a text position has, and
  // turns it back into a distance from the top.
  std::vector<float> out;
  for (std::size_t at = page.find(" Td ("); at != std::string::npos; at = page.find(" Td (", at + 1)) {
    const std::size_t start = page.rfind(' ', at - 1);
    out.push_back(842 - std::stof(page.substr(start + 1, at - start - 1)));
  }
  return out;
}

TEST(FlowBlocks, CalloutLongerThanAPageGoesOnOverThePages) {
  Flow flow("L", brand::Branding{});
  // Starting partway down makes the first box a short one: (774 - 600 - 10) / 12.5 gives 13 lines.
  flow.y = 600;
  std::string text;
  // Numbered names make each wrapped line different, so a line found on a page can be counted as
  // that one line.
  for (int i = 0; i < 2000; ++i) text += "Chapter" + std::to_string(i) + ".wav, ";
  const auto lines = pdf::wrap(text, pdf::Font::Helvetica, 8.5F, 485);
  // At size 8.5 a fresh page holds 57 lines, so 13 and 57 come to 70, and more than 100 need at
  // least the three pages expected below.
  ASSERT_GT(lines.size(), 100U);  // more than one page holds
  flow.callout(text, kCrit, 8.5F);

  ASSERT_GE(flow.pdf.pages.size(), 3U);
  std::size_t drawn = 0;
  for (std::size_t p = 0; p < flow.pdf.pages.size(); ++p) {
    const std::string& page = flow.pdf.pages[p];
    // The footer is the one text allowed under the bottom limit, and it sits at exactly 814.
    for (const float y : baselines(page))
      EXPECT_TRUE(y <= kBottom || y == kFooterBaseline) << "page " << p + 1 << " baseline " << y;
    for (const auto& line : lines) drawn += has(page, "(" + pdf::escape(line) + ") Tj") ? 1 : 0;
    // Each page's share is a box of its own, its bar in the callout's colour.
    EXPECT_TRUE(has(page, "0.776 0.157 0.157 rg 48.00")) << "page " << p + 1;
  }
  // Counted over all pages, so a line lost or drawn twice at a page break would change the sum.
  EXPECT_EQ(drawn, lines.size());
  EXPECT_LE(flow.y, kBottom);

  // A box that fits on a fresh page still moves there whole.
  Flow whole("L", brand::Branding{});
  // One line would still fit here, ending at 772.5. The two long words can't share a line, and two
  // lines need 750 + 35 = 785.
  whole.y = 750;
  whole.callout(std::string(200, 'x') + " " + std::string(200, 'y'), kPass, 8.5F);
  ASSERT_EQ(whole.pdf.pages.size(), 2U);
  // Just the footer on the first page means no part of the box was left behind.
  EXPECT_EQ(baselines(whole.pdf.pages[0]), std::vector<float>{kFooterBaseline});
}

// The bytes of a document with nothing but its closing part, for looking up the credit in them.
std::string closed(const brand::Branding& b) {
  Flow flow("L", b);
  return std::move(flow).close(b, "", "T");
}

TEST(FlowClose, CreditOnlyOnBrandedDocumentsThatWantIt) {
  // No credit without branding, none when a named studio turns it off, and one when the name is
  // there and the switch is left alone.
  EXPECT_EQ(closed(brand::Branding{}).find("Prepared with"), std::string::npos);
  EXPECT_EQ(closed(branding([](auto& b) {
              b.name = "S";
              b.credit_zelv = false;
            })).find("Prepared with"),
            std::string::npos);
  EXPECT_NE(closed(branding([](auto& b) { b.name = "S"; })).find("(Prepared with Zelv Audio.)"),
            std::string::npos);
}

// A whole branded document through real readers: text across a page break with a footer on each
// page, the logo as an image with its soft mask, and a clean cross-reference table.
TEST(FlowDocument, ReadersSeeEveryPage) {
  QUOR_NEED_TOOLS("qpdf", "pdftotext", "pdfinfo", "python3", "pdfimages");
  QUOR_NEED(tools::have_python_modules({"PIL"}), "python3-pil");
  temp_dir::TempDir dir("flow");
  // The corners outside the rounded shape stay transparent, which gives the logo the alpha channel
  // its soft mask is made from.
  auto made = tools::run("python3", {"-c", R"(
import sys, PIL.Image as I, PIL.ImageDraw as D
im = I.new("RGBA", (400, 100), (0, 0, 0, 0))
D.Draw(im).rounded_rectangle((0, 0, 399, 99), 30, fill=(31, 111, 235, 255))
im.save(sys.argv[1] + "/logo.png")
)",
                                     dir.path().native()});
  ASSERT_TRUE(made.ok());
  auto logo = brand::logo_from_file(dir / "logo.png");
  ASSERT_TRUE(logo);
  const auto b = branding([&](auto& b) {
    b.name = "Caf\u00e9 Sound";
    // The middle dot and the euro sign are outside ASCII, so they test that the text's encoding
    // can be read back.
    b.contact = "hello@example.com \u00b7 \u20ac rates";
    b.accent = "#1F6FEB";
    b.logo = *logo;
    b.intro = "Thanks for sending your music.";
    b.footer = "See you soon.";
  });
  Flow flow(footer_label(b, "Delivery report"), b);
  flow.header(b, "Delivery report", "Album against House spec (revision 3)");
  flow.callout("It passes. Every file meets the spec.", kPass, 11);
  flow.facts(
      {{"Files", "12"}, {"Passed", "40"}, {"Failed", "0"}, {"Warnings", "1"}, {"Couldn't measure", "0"}});
  std::string words;
  // Enough words to run past the first page; the numbers make the first and the last one easy to
  // look for.
  for (int i = 0; i < 900; ++i) words += "word" + std::to_string(i) + " ";
  flow.para(words, kInk, 9.5F, 0);
  const std::vector<Column> columns = {{0, 130, "Track"}, {130, 120, "Full mix"}, {250, 120, "Stems"}};
  flow.table_header(columns);
  flow.table_row(columns,
                 {{"Opening", pdf::Font::HelveticaBold}, {"Yes", pdf::Font::Helvetica, kPass}, {"4"}});
  // Counted now because close takes the flow apart. The comparison below also relies on the
  // closing lines fitting on the current page.
  const std::size_t pages = flow.pdf.pages.size();
  ASSERT_GE(pages, 2U);
  const auto path = dir.write("flow.pdf", std::move(flow).close(b, "How it was checked.", "Delivery report"));

  EXPECT_TRUE(tools::run("qpdf", {"--check", path.native()}).ok());
  auto info = tools::run("pdfinfo", {path.native()});
  // The spaces are part of pdfinfo's own layout, which this matches literally.
  EXPECT_NE(info.out.find("Pages:           " + std::to_string(pages)), std::string::npos) << info.out;
  auto text = tools::run("pdftotext", {"-layout", path.native(), "-"});
  ASSERT_TRUE(text.ok());
  // "word0 word1" and "word899" are the two ends of the paragraph that crosses the page break, so
  // both sides of it must be readable.
  for (const char* expected :
       {"Caf\u00e9 Sound", "hello@example.com \u00b7 \u20ac rates", "Delivery report", "word0 word1",
        "word899", "Couldn't measure", "Opening", "See you soon.", "Prepared with Zelv Audio.",
        "Caf\u00e9 Sound \u00b7 Delivery report \u00b7 prepared with Zelv Audio \u00b7 page 1"})
    EXPECT_NE(text.out.find(expected), std::string::npos) << expected;
  // The last page's footer is drawn by close and not by a page break, so it is looked for
  // separately.
  EXPECT_NE(text.out.find("prepared with Zelv Audio \u00b7 page " + std::to_string(pages)),
            std::string::npos);
  auto images = tools::run("pdfimages", {"-list", path.native()});
  // A mask of the logo's own 400 × 100 pixels shows that the transparency was kept as a separate
  // grey image.
  EXPECT_NE(images.out.find("smask     400   100  gray"), std::string::npos) << images.out;
}

}  // namespace
}  // namespace quor_core::doc

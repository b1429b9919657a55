/*
 * Compares the page frame's functions with exact text, since the order of the style strings and
 * the empty elements matter as much as the words. Small brandings, each changed by a lambda, show
 * what every part prints when a field is missing, padded, undecodable or full of special
 * characters. One test joins the parts in the order a caller must use and has xmllint read the
 * result. The last covers escaping and its reverse without any page.
 */
#include "quor-core/documents/html_csv.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quor-core/documents/test_support.hpp"
#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::doc {
namespace {

using brand::testing::branding;

// A 1 × 1 baseline JPEG frame: all a logo needs to be kept.
brand::Logo jpeg_logo() {
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8,    0,   1,
                                          0,    1,    3,    1,    0x11, 0,    0xFF, 0xD9};
  brand::Logo logo;
  logo.mime = "image/jpeg";
  logo.data = brand::base64_encode(jpeg);
  return logo;
}

TEST(HtmlFrame, AccentLineFollowsTheThemes) {
  // Lower case without a # is accepted and printed as #1F6FEB.
  const std::string with = html_open("T", branding([](auto& b) { b.accent = "1f6feb"; }));
  // "blue" isn't a hex colour, so the sheet is expected to look as if no accent had been given.
  const std::string without = html_open("A & B", branding([](auto& b) { b.accent = "blue"; }));
  // Matching the end of the dark palette and the start of the rules around the accent line pins
  // its place between them, not just its presence.
  EXPECT_NE(with.find("--accent:var(--ink)}}\n:root{--accent:#1F6FEB}\n*{box-sizing:border-box}"),
            std::string::npos);
  // The unparsed accent leaves an empty line in the same place.
  EXPECT_NE(without.find("--accent:var(--ink)}}\n\n*{box-sizing:border-box}"), std::string::npos);
  EXPECT_NE(without.find("<title>A &amp; B</title><style>\n:root{--ink:#15171c;"), std::string::npos);
  EXPECT_TRUE(without.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_TRUE(without.ends_with("tr{break-inside:avoid}}\n\n</style></head><body><main>"));
}

TEST(HtmlFrame, BrandHeaderShowsWhatTheBrandingHas) {
  // With nothing in the branding and no subtitle, only the title is left.
  EXPECT_EQ(html_header(brand::Branding{}, "Report", ""), "<h1>Report</h1>");
  // A logo alone still gets the empty div that keeps it at the right, and "Logo" as its
  // alternative text.
  EXPECT_EQ(html_header(branding([](auto& b) { b.logo = jpeg_logo(); }), "R", "sub"),
            "<header class=\"brand\"><div></div><img src=\"" + *jpeg_logo().data_uri() +
                "\" alt=\"Logo\"></header><h1>R</h1><p class=\"sub\">sub</p>");
  EXPECT_EQ(html_header(branding([](auto& b) {
                          // The blanks at both ends go before escaping, so none show up inside the
                          // div.
                          b.name = " <Studio> ";
                          b.contact = "a@b";
                          b.intro = " Hi ";
                          b.logo = jpeg_logo();
                          b.logo->data = "!!";  // undecodable: left out
                        }),
                        "R", ""),
            "<header class=\"brand\"><div><div class=\"brand__name\">&lt;Studio&gt;</div>"
            "<div class=\"brand__contact\">a@b</div></div></header><h1>R</h1><p class=\"intro\">Hi</p>");
  // The name also lands in the alt attribute, where it must be escaped as it is in the text.
  const std::string named = html_header(branding([](auto& b) {
                                          b.name = "<b>";
                                          b.logo = jpeg_logo();
                                        }),
                                        "R", "");
  EXPECT_NE(named.find("alt=\"&lt;b&gt;\">"), std::string::npos) << named;
}

TEST(HtmlFrame, FooterAndCredit) {
  EXPECT_EQ(html_close(brand::Branding{}, ""), "<footer></footer></main></body></html>");
  // The closing words have their & escaped while the note keeps its tags. The name makes the
  // branding non-empty, which brings in the credit.
  EXPECT_EQ(html_close(branding([](auto& b) {
                         b.name = "S";
                         b.footer = " Thanks & bye ";
                       }),
                       "Checked <b>here</b>"),
            "<footer><p style=\"color:var(--ink)\">Thanks &amp; bye</p><p>Checked <b>here</b></p>"
            "<p>Prepared with Zelv Audio.</p></footer></main></body></html>");
  // Turning the credit off drops its paragraph even for a named studio, and the empty footer
  // element stays.
  EXPECT_EQ(html_close(branding([](auto& b) {
                         b.name = "S";
                         b.credit_zelv = false;
                       }),
                       ""),
            "<footer></footer></main></body></html>");

  EXPECT_EQ(footer_label(brand::Branding{}, "Batch summary"),
            "Batch summary \u00b7 prepared with Zelv Audio");
  // Credit off without a name changes nothing: the label still ends with the credit.
  EXPECT_EQ(footer_label(branding([](auto& b) { b.credit_zelv = false; }), "D"),
            "D \u00b7 prepared with Zelv Audio");
  EXPECT_EQ(footer_label(branding([](auto& b) { b.name = " S "; }), "D"),
            "S \u00b7 D \u00b7 prepared with Zelv Audio");
  EXPECT_EQ(footer_label(branding([](auto& b) {
                           b.name = "S";
                           b.credit_zelv = false;
                         }),
                         "D"),
            "S \u00b7 D");
}

TEST(HtmlFrame, WholePageParses) {
  QUOR_NEED_TOOLS("xmllint");
  // Accents, quotes, an ampersand and angle brackets go through every part at once, as one
  // unescaped character would be enough to break the page.
  const auto b = branding([](auto& b) {
    b.name = "Caf\u00e9 & \"Sons\"";
    b.accent = "#1F6FEB";
    b.logo = jpeg_logo();
    b.intro = "<script>alert(1)</script>";
    b.footer = "Bye";
  });
  const std::string page = html_open("T <1>", b) + html_header(b, "T <1>", "s & t") +
                           "<h2>Body</h2><table><tr><td class=\"n\">1</td></tr></table>" +
                           html_close(b, "<b>n</b>");
  // The intro's tag has to arrive as text, so its raw form may appear nowhere in the page.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  temp_dir::TempDir dir("html");
  const auto path = dir.write("p.html", page);
  const auto problems = tools::html_problems(path);
  // A tool that didn't run is told apart from a page with problems: only the second gives text to
  // compare with "".
  ASSERT_TRUE(problems) << "xmllint didn't run";
  EXPECT_EQ(*problems, "");
}

TEST(HtmlText, EscapeAndPlain) {
  // The ready-made "&amp;" at the end is escaped once more, as esc doesn't look for entities.
  EXPECT_EQ(esc("a&b <c> \"d\" 'e' &amp;"), "a&amp;b &lt;c&gt; &quot;d&quot; 'e' &amp;amp;");
  // The middle cases fix what happens to a bracket without its partner, and the last one that
  // "&amp;" is turned back after the others.
  const std::vector<std::pair<std::string, std::string>> plain_cases = {
      {"<p>Hi <b>there</b></p>", "Hi there"},
      {"a > b", "a  b"},
      {"keep < rest", "keep "},
      {"&quot;x&quot; &lt;y&gt; &#39;z&#39; &amp;", "\"x\" <y> 'z' &"},
      {"&amp;lt;", "&lt;"},
  };
  for (const auto& [in, out] : plain_cases) EXPECT_EQ(plain(in), out) << in;
}

}  // namespace
}  // namespace quor_core::doc

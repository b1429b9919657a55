/*
 * Checks the escaping case by case and the splicing against a second, simpler method that edits a
 * string in place.
 */
#include "quor-core/session/toolkit/xml_text.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor_core::session {
namespace {

TEST(XmlEscape, MarkupBecomesEntitiesAndControlCharactersGo) {
  struct Case {
    std::string_view in;
    XmlTab tab;
    std::string_view want;
  };
  // Here \xc2\x85 is the two-byte control character U+0085, which goes as a whole, while a lone
  // \xc3 stays.
  const Case cases[] = {
      {"a\"b&c'd<e>f\tg\x01h\xc2\x85i é", XmlTab::Keep, "a&quot;b&amp;c&apos;d&lt;e&gt;f\tghi é"},
      {"a\"b&c'd<e>f\tg\x01h\xc2\x85i é", XmlTab::Drop, "a&quot;b&amp;c&apos;d&lt;e&gt;fghi é"},
      {"a\x7f\x1f\nz", XmlTab::Keep, "az"},
      {"caf\xc3", XmlTab::Keep, "caf\xc3"},  // not UTF-8: copied, for the caller to clean
      {"", XmlTab::Drop, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_escape(c.in, c.tab), c.want) << c.in;
}

}  // namespace
// One pass gives what splicing each edit in turn, from the end of the text backwards, gave.
TEST(ApplyEditsTest, AgreesWithSplicingFromTheEnd) {
  const std::string text = "<a><b/><c>x</c></a>";
  // Out of order on purpose: two insertions share byte 3, and one stands at byte 7 where a
  // replacement starts.
  const std::vector<TextEdit> edits = {
      {3, 3, "[1]"}, {7, 15, "<c/>"}, {3, 3, "[2]"}, {15, 15, "[3]"}, {0, 0, "<!-- -->"}, {7, 7, "[4]"},
  };
  std::vector<TextEdit> backwards = edits;
  // Working from the end keeps the earlier offsets valid. At byte 7 the replacement goes first,
  // and the stable sort keeps list order at byte 3, so "[2]" is put in front of "[1]".
  std::stable_sort(backwards.begin(), backwards.end(), [](const TextEdit& a, const TextEdit& b) {
    return a.start != b.start ? a.start > b.start : a.end > b.end;
  });
  std::string spliced = text;
  for (const auto& e : backwards) spliced.replace(e.start, e.end - e.start, e.text);
  EXPECT_EQ(apply_edits(text, edits), spliced);
  EXPECT_EQ(apply_edits(text, edits), "<!-- --><a>[2][1]<b/>[4]<c/>[3]</a>");
  EXPECT_EQ(apply_edits(text, {}), text);
}

}  // namespace quor_core::session

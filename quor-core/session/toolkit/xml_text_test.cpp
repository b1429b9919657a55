#include "quor-core/session/toolkit/xml_text.hpp"

#include <gtest/gtest.h>

namespace quor_core::session {
namespace {

TEST(XmlEscape, MarkupBecomesEntitiesAndControlCharactersGo) {
  struct Case {
    std::string_view in;
    XmlTab tab;
    std::string_view want;
  };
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
}  // namespace quor_core::session

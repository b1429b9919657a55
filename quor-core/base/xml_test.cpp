/*
 * Checks the XML tree parser, the event scan and unescape against small documents written in the
 * tests. Elements are compared by name, attributes and byte range, where the end is one past the
 * closing '>'. Recorder turns scan callbacks into lines and tree_lines builds the same lines from
 * a parsed tree, so the two readers can be held against each other, as can the wording of their
 * errors. Later tests cover the caps on element count and nesting, and the last one compares byte
 * ranges with Python's expat.
 */
#include "quor-core/base/xml.hpp"

#include <expected>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quor-core/base/syscmd.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::xml {
namespace {

// What a scan hears, one line per tag: "name@start d{depth} k=v … end@{end}".
class Recorder final : public Visitor {
 public:
  std::vector<std::string> lines;
  void start(const StartTag& tag) override {
    std::string line = fmt::format("{}@{} d{}", tag.name, tag.start, tag.depth);
    for (const auto& a : tag.attributes) line += fmt::format(" {}={}", a.name, a.value);
    // Keeps the line's index rather than a pointer to it, because lines may reallocate as more
    // tags arrive.
    open_.push_back(lines.size());
    lines.push_back(std::move(line));
  }
  void end(std::size_t depth, std::size_t end) override {
    lines[open_.back()] += fmt::format(" end@{} d{}", end, depth);
    open_.pop_back();
  }

 private:
  // Indices into lines of the elements still open, innermost last.
  std::vector<std::size_t> open_;
};

// The same lines from the tree, where the attribute values are unescaped.
void tree_lines(const Element& e, std::size_t depth, std::vector<std::string>& out) {
  std::string line = fmt::format("{}@{} d{}", e.name, e.start, depth);
  for (const auto& a : e.attributes) line += fmt::format(" {}={}", a.name, a.value);
  // The tree knows the end up front, so the parent's line is complete before its children add
  // theirs. Parent before child is also the order in which Recorder adds lines.
  out.push_back(line + fmt::format(" end@{} d{}", e.end, depth));
  for (const auto& c : e.children) tree_lines(c, depth + 1, out);
}

// Runs a scan for its outcome alone; the recorded lines go away with the recorder.
std::expected<void, std::string> scan_text(std::string_view doc) {
  Recorder recorder;
  return scan(doc, recorder);
}

// The scan's refusal, empty when it reads.
std::string scan_error(std::string_view doc) {
  const auto scanned = scan_text(doc);
  return scanned ? std::string() : scanned.error();
}

TEST(XmlTest, TextEntitiesAndChildRange) {
  const std::string doc = "<a>x&amp;y<b/>z</a>";
  auto root = parse(doc);
  // ASSERT leaves the test on a failed parse, because the lines below dereference root.
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->name, "a");
  // The element's own text is joined across the child: "x&y" before <b/> and "z" after it.
  EXPECT_EQ(root->text(), "x&yz");
  EXPECT_EQ(root->start, 0u);
  EXPECT_EQ(root->end, doc.size());
  ASSERT_EQ(root->children.size(), 1u);
  const Element& b = root->children.front();
  // Offsets count bytes of the escaped source: <a> takes 3 and x&amp;y takes 7, so b covers bytes
  // 10 to 14.
  EXPECT_EQ(doc.substr(b.start, b.end - b.start), "<b/>");
}

TEST(XmlTest, AttributesInOrderWithQuotesAndRepeats) {
  // One tag holds the awkward spacings: two spaces before a name, no space between '1' and v, and
  // a newline before the slash. The '>' inside the quotes must not end the tag.
  auto root = parse("<a  k='1'v='2' k=\"x&lt;&quot;>y\"\n/>");
  ASSERT_TRUE(root) << root.error();
  const std::vector<Attribute> want = {{"k", "1"}, {"v", "2"}, {"k", "x<\">y"}};
  EXPECT_EQ(std::vector<Attribute>(root->attributes.begin(), root->attributes.end()), want);
  // With a repeated name the lookup gives the first value, while the attribute list above keeps
  // both.
  EXPECT_EQ(*root->attribute("k"), "1");
  EXPECT_EQ(root->attribute("w"), nullptr);
}

TEST(XmlTest, PrefixesCdataCommentsAndDeclarationsAreKeptOrSkipped) {
  // CDATA content stays as written, so its &amp; is not decoded. <!--> has to count as a whole
  // comment, or the t after it would be swallowed and missing from the text.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- note -->\n"
      "<p:x a:b=\"1\"><![CDATA[<&amp;>]]><!-->t<?pi?></p:x>trailing";
  auto root = parse(doc);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->name, "p:x");
  EXPECT_EQ(root->attributes[0].name, "a:b");
  EXPECT_EQ(root->text(), "<&amp;>t");
  EXPECT_EQ(root->end, doc.size() - std::string("trailing").size());
}

// A document handed over is kept by the tree, values holding references are unescaped into the
// tree's own storage, and both outlive a move of the tree.
TEST(XmlTest, TreeKeepsWhatItPointsInto) {
  std::string doc = "<r a=\"x&amp;y\"><c b='1'>t&lt;</c><c/>";
  for (int i = 0; i < 2000; ++i) doc += "<d v=\"&#65;\"/>";
  doc += "</r>";
  // Parses a temporary copy, so the tree cannot lean on doc, which lives to the end of the test
  // and would hide a dangling view.
  auto parsed = parse(std::string(doc));
  ASSERT_TRUE(parsed) << parsed.error();
  const Tree moved = std::move(*parsed);
  EXPECT_EQ(*moved.attribute("a"), "x&y");
  // Two c elements and 2000 d elements. None of them has a child element, so descendants gives the
  // same count.
  EXPECT_EQ(moved.children.size(), 2002u);
  EXPECT_EQ(moved.descendants().size(), 2002u);
  EXPECT_EQ(moved.children.front().text(), "t<");
  EXPECT_EQ(*moved.children.front().attribute("b"), "1");
  EXPECT_EQ(moved.children[1].text(), "");
  std::string values;
  for (const Element* e : moved.descendants())
    if (const auto* v = e->attribute("v")) values += *v;
  EXPECT_EQ(values, std::string(2000, 'A'));
}

TEST(XmlTest, LastTopLevelElementIsTheRoot) {
  auto root = parse("<x/><y/>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "y");
  // <x/> takes bytes 0 to 3, so offsets still count from the start of the document and not from
  // the root.
  EXPECT_EQ(root->start, 4u);
}

TEST(XmlTest, EndTagNameIsTrimmedOfUnicodeSpace) {
  // U+00A0 is the no-break space, which a trim of ASCII whitespace alone would leave attached to
  // the name.
  auto root = parse("<a></a\u00A0 >");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->name, "a");
}

TEST(XmlTest, DescendantsAreInDocumentOrder) {
  auto root = parse("<r><a><b/><c/></a><d><e/></d></r>");
  ASSERT_TRUE(root);
  std::string names;
  // A parent comes before its children, and the root itself is not listed: r is missing from the
  // expected names.
  for (const Element* e : root->descendants()) names += e->name;
  EXPECT_EQ(names, "abcde");
}

TEST(XmlTest, Errors) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // The reported byte depends on the fault. Mismatched end tags point at the end tag (3 in
  // <a></b>), a missing value at the attribute name, an unquoted value at the value, and an
  // unclosed quote at the byte after it. A tag cut off before a value starts points back at its
  // own '<'. The XML declaration and its newline take 22 bytes, which gives the 22 of the second
  // DOCTYPE case.
  const std::vector<Case> cases = {
      {"<a></b>", "</b> closes <a> at byte 3"},
      {"<a><b></a>", "</a> closes <b> at byte 6"},
      {"<a>", "<a> is never closed"},
      {"</a>", "unexpected end tag at byte 0"},
      {"", "no root element"},
      {"just text", "no root element"},
      {"<a/ >", "bad self-closing tag at byte 2"},
      {"<a/", "bad self-closing tag at byte 2"},
      {"<a b>", "attribute without a value at byte 3"},
      {"<a b", "attribute without a value at byte 3"},
      {"<a b=c>", "unquoted attribute at byte 5"},
      {"<a b='", "unclosed attribute at byte 6"},
      {"<a b=", "unclosed start tag at byte 0"},
      {"<a", "unclosed start tag at byte 0"},
      {"<a ", "unclosed start tag at byte 0"},
      {"<a><", "empty tag name at byte 3"},
      {"< a/>", "empty tag name at byte 0"},
      {"<a><!-- x", "unclosed comment at byte 3"},
      {"<a><![CDATA[x]]", "unclosed CDATA at byte 3"},
      {"<!ELEMENT", "unclosed declaration at byte 0"},
      // Entity declarations are refused wherever they stand, never skipped or resolved.
      {"<!DOCTYPE", "a document type declaration at byte 0"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<x/>", "a document type declaration at byte 22"},
      {"<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>",
       "a document type declaration at byte 0"},
      {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
       "a document type declaration at byte 0"},
      {"<r/><!doctype r>", "a document type declaration at byte 4"},
      {"<a></a", "unclosed end tag at byte 3"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.doc);
    ASSERT_FALSE(result) << c.doc;
    EXPECT_EQ(result.error(), c.error) << c.doc;
    // A scan refuses the same documents in the same words.
    auto scanned = scan_text(c.doc);
    ASSERT_FALSE(scanned) << c.doc;
    EXPECT_EQ(scanned.error(), c.error) << c.doc;
  }
}

TEST(XmlTest, ScanMeetsTheTreesElementsInOrder) {
  // The declaration line takes 22 bytes and the comment 14, so <old/> covers bytes 36 to 42. The
  // attribute values hold no references, so the raw values of the scan and the unescaped ones of
  // the tree can be compared directly. The <no/> inside CDATA must not show up as an element.
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!-- first --><old/>\n<r a=\"1\" b='x'>\n <c d=\"e\"/><![CDATA[<no/>]]>"
      "\n <f><g h=\"i\">t</g></f>\n</r>\n";
  auto tree = parse(doc);
  ASSERT_TRUE(tree) << tree.error();
  Recorder recorder;
  ASSERT_TRUE(scan(doc, recorder));
  std::vector<std::string> expected;
  tree_lines(*tree, 0, expected);
  // The scan also meets the earlier top-level element the tree drops.
  ASSERT_EQ(recorder.lines.size(), expected.size() + 1);
  EXPECT_EQ(recorder.lines.front(), "old@36 d0 end@42 d0");
  // Skips the line for old and compares the rest one to one, which checks order, depth and both
  // offsets.
  EXPECT_EQ(std::vector<std::string>(recorder.lines.begin() + 1, recorder.lines.end()), expected);
  // Values reach the visitor as written.
  Recorder raw;
  ASSERT_TRUE(scan("<r v=\"a&amp;b\"/>", raw));
  EXPECT_EQ(raw.lines, std::vector<std::string>{"r@0 d0 v=a&amp;b end@16 d0"});
}

TEST(XmlTest, ElementsAreCappedByTheDocumentsSize) {
  // Wraps n copies of the element in one root, so the two documents below differ in bytes per
  // element (23 against 4) and not in element count.
  const auto repeated = [](std::string_view element, std::size_t n) {
    std::string doc = "<r>";
    for (std::size_t i = 0; i < n; ++i) doc += element;
    return doc + "</r>";
  };
  // Elements of a real document's size read; a flood of the smallest ones is refused early.
  EXPECT_TRUE(parse(repeated("\n\t\t<Manual Value=\"0\" />", 100'000)));
  const auto flood = parse(repeated("<a/>", 100'000));
  ASSERT_FALSE(flood);
  // Compares just the start of the message here; the next line holds the scan to the whole text.
  EXPECT_TRUE(flood.error().starts_with(kTooManyElements)) << flood.error();
  EXPECT_EQ(scan_error(repeated("<a/>", 100'000)), flood.error());
}

TEST(XmlTest, NestingIsCappedBeforeItCanExhaustTheStack) {
  // Builds depth nested a elements with a leaf inside, so the leaf sits at level depth + 1.
  // nested(kMaxDepth - 1) therefore reaches the cap exactly, and nested(kMaxDepth) goes one past
  // it.
  auto nested = [](std::size_t depth) {
    std::string doc;
    for (std::size_t i = 0; i < depth; ++i) doc += "<a>";
    doc += "<leaf/>";
    for (std::size_t i = 0; i < depth; ++i) doc += "</a>";
    return doc;
  };
  EXPECT_TRUE(parse(nested(kMaxDepth - 1)));
  auto deep = parse(nested(kMaxDepth));
  ASSERT_FALSE(deep);
  // The leaf is the element refused, and it follows kMaxDepth tags of 3 bytes. The 512 is spelled
  // out in the expected text, so a change of kMaxDepth needs a change here too.
  EXPECT_EQ(deep.error(), fmt::format("elements nested more than 512 deep at byte {}", 3 * kMaxDepth));
  EXPECT_TRUE(scan_text(nested(kMaxDepth - 1)));
  EXPECT_EQ(scan_error(nested(kMaxDepth)), deep.error());
  // A hostile document far deeper than any stack could take is refused just the same.
  std::string hostile;
  for (int i = 0; i < 300'000; ++i) hostile += "<a>";
  EXPECT_FALSE(parse(hostile));
}

TEST(XmlTest, Unescape) {
  struct Case {
    std::string in, out;
  };
  // A reference that cannot be decoded stays as written. That covers surrogates (D800), values
  // past U+10FFFF, unknown names and a minus sign, though a plus sign is accepted. 4294967361 is
  // 2^32 + 65, which would turn into 'A' if the number wrapped at 32 bits. In &x&amp; the
  // unfinished &x must not swallow the reference after it.
  const std::vector<Case> cases = {
      {"&#65;&#x42;&#X43;&#+68;", "ABCD"},
      {"&#x+45;&#x1F600;&#233;", "E\U0001F600\u00E9"},
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#4294967361;", "&#4294967361;"},
      {"&nbsp;", "&nbsp;"},
      {"&#;&#x;", "&#;&#x;"},
      {"&#-65;", "&#-65;"},
      {"& b", "& b"},
      {"a & b;", "a & b;"},
      {"&AMP;", "&AMP;"},
      {"&x&amp;", "&x&"},
      {"no entities", "no entities"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape(c.in), c.out) << c.in;
}

// Byte offsets checked against expat, which reports where each start and end tag begins (an
// empty-element tag's range is its start tag's).
TEST(XmlTest, ElementRangesAgreeWithExpat) {
  QUOR_NEED_TOOLS("python3");
  auto python = syscmd::system_command("python3");
  ASSERT_TRUE(python);
  // Expat gives the byte where a tag begins, so the script walks on to the closing '>', stepping
  // over quoted values. Records are added at the start event and filled in at the end event, which
  // prints them in document order.
  const char* script = R"PY(
import sys, xml.parsers.expat
data = sys.stdin.buffer.read()
out, stack = [], []
def end_of_tag(i):
    q = None
    while True:
        c = data[i:i+1]
        if q:
            if c == q: q = None
        elif c in (b'"', b"'"): q = c
        elif c == b'>': return i + 1
        i += 1
def start(name, attrs):
    stack.append(len(out)); out.append([name, p.CurrentByteIndex, 0])
def end(name):
    rec = out[stack.pop()]
    tag_end = end_of_tag(rec[1])
    empty = data[tag_end - 2:tag_end] == b'/>'
    rec[2] = tag_end if empty else end_of_tag(p.CurrentByteIndex)
p = xml.parsers.expat.ParserCreate()
p.StartElementHandler, p.EndElementHandler = start, end
p.Parse(data, True)
for name, s, e in out: print(name, s, e)
)PY";
  // The documents hold what could shift an offset: '>' and '/>' inside quotes, a fake end tag in
  // CDATA, tabs and CRLF, a space in an end tag, and characters of two and three bytes.
  const std::vector<std::string> docs = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Project version=\"1.0\">\n  <Track name=\"Kick &amp; "
      "Snare\" "
      "id=\"t1\"><Channel role=\"audio\"/></Track>\n  <!-- a > b -->\n  <Track name=\"Bass\"/>\n</Project>\n",
      "<a x='>' y=\"/>\"><b>caf\xC3\xA9</b><c  /><d><![CDATA[</d>]]></d></a>",
      "<r>\n\t<s>\xE2\x82\xAC<t/></s >\r\n<u a=\"1\"\n   b='2'/></r>",
  };
  for (const auto& doc : docs) {
    python->arguments = {"-c", script};
    auto ran = syscmd::run_captured(*python, doc);
    ASSERT_TRUE(ran);
    ASSERT_EQ(ran->exit_code, 0) << doc;
    auto root = parse(doc);
    ASSERT_TRUE(root) << root.error();
    // descendants leaves the root out, so its line is written first to match the script's output.
    std::string ours = fmt::format("{} {} {}\n", root->name, root->start, root->end);
    for (const Element* e : root->descendants()) ours += fmt::format("{} {} {}\n", e->name, e->start, e->end);
    EXPECT_EQ(ours, ran->standard_output) << doc;
  }
}

}  // namespace
}  // namespace quor_core::xml

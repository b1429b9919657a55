// The XML reader: every element's byte range lies inside the document and inside its parent's,
// starts at a "<" and ends just past a ">", and siblings follow each other without overlapping.
#include "fuzz/common.hpp"
#include "quor-core/base/xml.hpp"

namespace {

using quor_core::xml::Element;

void check_element(const Element& e, std::string_view doc, std::uint64_t lo, std::uint64_t hi,
                   std::size_t depth) {
  FUZZ_CHECK(depth <= quor_core::xml::kMaxDepth, "a tree deeper than the limit");
  FUZZ_CHECK(lo <= e.start && e.start < e.end && e.end <= hi, "an element outside its parent");
  FUZZ_CHECK(doc[e.start] == '<' && doc[e.end - 1] == '>', "an element range not on its tags");
  std::uint64_t next = e.start + 1;
  for (const Element& child : e.children) {
    FUZZ_CHECK(child.start >= next, "siblings overlap or a child starts at its parent's tag");
    check_element(child, doc, e.start + 1, e.end, depth + 1);
    next = child.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc = fuzz::text(data, size);
  (void)quor_core::xml::unescape(doc);
  auto root = quor_core::xml::parse(doc);
  if (!root) return 0;
  check_element(*root, doc, 0, doc.size(), 1);
  std::size_t count = 0;
  for (const Element* e : root->descendants()) {
    FUZZ_CHECK(e != nullptr, "a null descendant");
    ++count;
  }
  (void)count;
  return 0;
}

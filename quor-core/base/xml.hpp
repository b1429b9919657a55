// A small, forgiving XML reader for DAW templates and project files: the whole document, held
// in memory as UTF-8, becomes a tree of elements that remember the exact byte range they cover,
// so that callers can splice new XML into the document's own text. It does not validate,
// resolve namespaces, and refuses document type declarations (which these files never hold).
//
//   auto root = xml::parse(text);
//   if (!root) return fail(fmt::format("project.xml doesn't parse: {}", root.error()));
//   for (const xml::Element* e : root->descendants()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor_core::xml {

// Deeper documents are refused, so that a hostile template cannot exhaust the stack of the
// code that walks, copies or frees the tree.
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::string_view kTooDeep = "elements nested more than 512 deep";

struct Element {
  std::string name;                                             // as written, namespace prefix included
  std::vector<std::pair<std::string, std::string>> attributes;  // document order, unescaped
  std::vector<Element> children;
  std::string text;         // all character data directly inside, unescaped; CDATA as written
  std::uint64_t start = 0;  // offset of the "<" of the start tag
  std::uint64_t end = 0;    // offset just past the ">" that ends the element

  // Every element below this one (not itself), depth first in document order.
  [[nodiscard]] std::vector<const Element*> descendants() const;
};

// Each element costs the reader far more than its bytes in the document, so a document may hold
// at most one element per kBytesPerElement bytes (and kFreeElements more); beyond that it is
// refused with kTooManyElements, before the tree outgrows memory.
inline constexpr std::size_t kBytesPerElement = 16;
inline constexpr std::size_t kFreeElements = 4096;
inline constexpr std::string_view kTooManyElements = "more elements than a document of its size holds";

// The reason given for a document holding a document type declaration ("<!DOCTYPE"), which is
// refused rather than skipped.
inline constexpr std::string_view kDoctypeRefused = "a document type declaration";

// The root element of `document`, or a short English text naming the problem, usually ending
// " at byte {offset}" (for example "</b> closes <a> at byte 3"). Comments, declarations,
// processing instructions and text outside the root are skipped; the last top-level element is
// the root.
[[nodiscard]] std::expected<Element, std::string> parse(std::string_view document);

// `text` with the five named entities and decimal or hexadecimal character references
// replaced; anything else that looks like a reference is kept as written.
[[nodiscard]] std::string unescape(std::string_view text);

}  // namespace quor_core::xml

// A small, forgiving XML reader for DAW templates and project files: the whole document, held
// in memory as UTF-8, becomes a tree of elements that remember the exact byte range they cover,
// so that callers can splice new XML into the document's own text. It does not validate,
// resolve namespaces, and refuses document type declarations (which these files never hold).
//
//   auto root = xml::parse(text);
//   if (!root) return fail(fmt::format("project.xml doesn't parse: {}", root.error()));
//   for (const xml::Element* e : root->descendants()) ...
//
// The tree is compact: element names and attribute values are views into the document itself
// (only a value holding a reference is unescaped into the tree's own storage), and the elements
// lie in one array in document order, each followed by its descendants. A document passed as a
// view must therefore outlive the tree; one passed as a std::string&& is kept by the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quor_core::xml {

// Deeper documents are refused, so that a hostile template cannot exhaust the stack of the
// code that walks, copies or frees the tree.
inline constexpr std::size_t kMaxDepth = 512;
inline constexpr std::string_view kTooDeep = "elements nested more than 512 deep";

struct Attribute {
  std::string_view name;   // as written, namespace prefix included
  std::string_view value;  // unescaped
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

struct Element;

// A run of elements as laid out in the tree: each element is followed by its descendants, so
// the next sibling of an element starts where its own descendants end.
class Children {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = const Element*;
    using reference = const Element&;
    iterator() = default;
    explicit iterator(const Element* at) : at_(at) {}
    const Element& operator*() const { return *at_; }
    const Element* operator->() const { return at_; }
    inline iterator& operator++();
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const Element* at_ = nullptr;
  };

  Children() = default;
  Children(const Element* first, const Element* last) : first_(first), last_(last) {}
  [[nodiscard]] iterator begin() const { return iterator(first_); }
  [[nodiscard]] iterator end() const { return iterator(last_); }
  [[nodiscard]] bool empty() const { return first_ == last_; }
  [[nodiscard]] std::size_t size() const;  // counts them
  [[nodiscard]] const Element& front() const { return *first_; }
  [[nodiscard]] const Element& operator[](std::size_t i) const;  // walks i siblings

 private:
  friend struct Element;
  const Element* first_ = nullptr;
  const Element* last_ = nullptr;  // end of the descendants
};

// Every element below one, depth first in document order, as pointers.
class Descendants {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const Element*;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = const Element*;
    iterator() = default;
    explicit iterator(const Element* at) : at_(at) {}
    const Element* operator*() const { return at_; }
    inline iterator& operator++();
    iterator operator++(int) {
      iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const Element* at_ = nullptr;
  };

  Descendants(const Element* first, const Element* last) : first_(first), last_(last) {}
  [[nodiscard]] iterator begin() const { return iterator(first_); }
  [[nodiscard]] iterator end() const { return iterator(last_); }
  [[nodiscard]] inline std::size_t size() const;
  [[nodiscard]] bool empty() const { return first_ == last_; }

 private:
  const Element* first_;
  const Element* last_;
};

struct Element {
  std::string_view name;                  // as written, namespace prefix included
  std::span<const Attribute> attributes;  // document order
  Children children;
  std::uint32_t start = 0;  // offset of the "<" of the start tag
  std::uint32_t end = 0;    // offset just past the ">" that ends the element

  // Every element below this one (not itself), depth first in document order.
  [[nodiscard]] Descendants descendants() const { return {children.first_, children.last_}; }
  // All character data directly inside, unescaped; CDATA as written.
  [[nodiscard]] std::string text() const;
  // The value of the first attribute called `key`, if any.
  [[nodiscard]] const std::string_view* attribute(std::string_view key) const;
};

inline Children::iterator& Children::iterator::operator++() {
  at_ = at_->children.last_;
  return *this;
}
inline Descendants::iterator& Descendants::iterator::operator++() {
  ++at_;
  return *this;
}
inline std::size_t Descendants::size() const { return static_cast<std::size_t>(last_ - first_); }

// The root element of a parsed document, which keeps every element below it (and the document,
// when it was handed over).
class Tree : public Element {
 public:
  struct Storage;
  explicit Tree(std::unique_ptr<Storage> storage);
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

 private:
  std::unique_ptr<Storage> storage_;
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
// the root. A document of 4 GiB or more is refused with kTooManyElements.
[[nodiscard]] std::expected<Tree, std::string> parse(std::string_view document);
[[nodiscard]] std::expected<Tree, std::string> parse(std::string&& document);
[[nodiscard]] inline std::expected<Tree, std::string> parse(const char* document) {
  return parse(std::string_view(document));
}
[[nodiscard]] inline std::expected<Tree, std::string> parse(const std::string& document) {
  return parse(std::string_view(document));
}

// A start tag as `scan` meets it: the attribute values are as written (not unescaped) and, like
// the name, views into the document; the attributes last only until the visitor returns.
struct StartTag {
  std::string_view name;
  std::span<const Attribute> attributes;
  std::size_t start = 0;  // offset of its "<"
  std::size_t depth = 0;  // 0 for a top-level element
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void start(const StartTag& tag) = 0;
  // The element opened at `depth` is complete; `end` is the offset just past its last ">".
  virtual void end(std::size_t depth, std::size_t end) = 0;
};

// Walks `document` with the checks of `parse` (the same refusals in the same words) but keeps
// no tree: each element is handed to `visitor` as it starts and ends, in document order. For a
// reader that needs a few elements of a large document.
[[nodiscard]] std::expected<void, std::string> scan(std::string_view document, Visitor& visitor);

// `text` with the five named entities and decimal or hexadecimal character references
// replaced; anything else that looks like a reference is kept as written.
[[nodiscard]] std::string unescape(std::string_view text);

}  // namespace quor_core::xml

/*
 * Turns markup into either an in-memory tree or a series of visitor calls, with one walker,
 * Parser, doing the checks for both. Parser finds each "<", keeps the stack of open names and
 * drives a sink in a fixed order: reserve once, then for each element start, its attributes,
 * start_done and later end (a self-closing tag gets no end), and finish last. TreeSink fills two
 * arrays that were sized beforehand, because elements hold pointers into them; VisitSink passes
 * tags on and keeps only the current one. Character data is not stored: Element::text reads it
 * again from the document's bytes when asked, so its helpers must split markup exactly as Parser
 * does.
 */
#include "quor-core/base/xml.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::xml {
namespace {

// The separators allowed inside a start tag. Narrower than the set trimmed from end tag names:
// vertical tab, U+0085 and the wider Unicode spaces are not separators here and become part of a
// name.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The length of the Unicode white-space character that begins `s`, or 0.
std::size_t unicode_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // U+0085 and U+00A0 are the two-byte cases; the ones further down take three bytes, hence the
  // size check that follows.
  if (s.size() >= 2 && b == 0xC2) {
    const auto c = static_cast<unsigned char>(s[1]);
    return c == 0x85 || c == 0xA0 ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  const auto c1 = static_cast<unsigned char>(s[1]);
  const auto c2 = static_cast<unsigned char>(s[2]);
  if (b == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (b == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
    return 3;                                           // U+2000..200A, 2028, 2029, 202F
  if (b == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the Unicode white-space character that ends `s`, or 0.
std::size_t unicode_space_before_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    // The match must cover the whole suffix. For text ending in " a" the two-byte suffix starts
    // with a space of length 1, which is not 2, so nothing is trimmed.
    if (unicode_space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = unicode_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = unicode_space_before_end(s)) s.remove_suffix(n);
  return s;
}

// The character a "#..." reference body names, when it is a valid one.
std::optional<char32_t> char_reference(std::string_view body) {
  // The body must start with "#", which unescape checks before calling. Example: "#x41" leaves
  // "41" in base 16, so 4 * 16 + 1 = 65, the letter A.
  unsigned base = 10;
  body.remove_prefix(1);  // "#"
  if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  // One plus sign is accepted before the digits, in either base, so "#+65" also gives 65.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  // Catches "#", "#x" and "#+", which would otherwise give the value 0.
  if (body.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : body) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Checked after each digit, so value stays below 2^32 before the next multiplication and a
    // long run of digits can't overflow the 64 bits.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  // Surrogates and values above U+10FFFF are not characters; the reference is then left in the
  // text as written.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Names match by exact case, so "&LT;" is not a reference. The views returned point at string
// literals and never expire.
std::optional<std::string_view> named_entity(std::string_view body) {
  if (body == "lt") return "<";
  if (body == "gt") return ">";
  if (body == "amp") return "&";
  if (body == "quot") return "\"";
  if (body == "apos") return "'";
  return std::nullopt;
}

void append_unescaped(std::string& out, std::string_view text) {
  if (text.find('&') == std::string_view::npos) {
    out += text;
  } else {
    out += unescape(text);
  }
}

// A comment, CDATA section, declaration or processing instruction inside an element's content.
struct Skipped {
  // Counted from the start of the string given to skip_markup, which need not be the whole
  // document.
  std::size_t past = 0;    // offset just past it
  std::string_view cdata;  // the text of a CDATA section
};

}  // namespace

// Owns what a Tree's views and pointers refer to. It sits behind a unique_ptr so that moving a
// Tree moves only the pointer and the addresses inside stay the same.
struct Tree::Storage {
  std::string document;           // when handed over
  std::vector<Element> elements;  // document order, each element followed by its descendants
  std::vector<Attribute> attributes;
  std::vector<std::unique_ptr<char[]>> chunks;  // unescaped attribute values
  char* free_at = nullptr;
  std::size_t free_size = 0;

  std::string_view keep(std::string_view text) {
    constexpr std::size_t kChunk = 64 * 1024;
    // A value that doesn't fit starts a new chunk and the rest of the old one is given up; older
    // chunks are never resized, so views into them hold. A 70,000-byte value exceeds the 65,536 of
    // a normal chunk and gets one of exactly its size.
    if (text.size() > free_size) {
      const std::size_t size = std::max(kChunk, text.size());
      chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
      free_at = chunks.back().get();
      free_size = size;
    }
    std::memcpy(free_at, text.data(), text.size());
    const std::string_view kept(free_at, text.size());
    free_at += text.size();
    free_size -= text.size();
    return kept;
  }
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Storage to delete it, and the header only declares that type.
Tree::Tree(std::unique_ptr<Storage> storage) : storage_(std::move(storage)) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

namespace {

// Builds the tree: each element into the one array, its attributes (unescaped) into the other.
class TreeSink {
 public:
  explicit TreeSink(std::unique_ptr<Tree::Storage> storage) : store_(std::move(storage)) {}

  // Room for every element and attribute the document can hold, so that neither array moves
  // (the tree points into both) nor ever holds twice what it needs while it grows.
  void reserve(std::string_view doc, std::size_t element_limit) {
    // An element needs its own "<" and an attribute its own "=", so these counts are upper bounds,
    // though text or comments may raise them. The cap by element_limit keeps a document full of
    // "<" from reserving far more than Parser would accept.
    const std::size_t elements = std::min<std::size_t>(
        static_cast<std::size_t>(std::count(doc.begin(), doc.end(), '<')), element_limit + 1);
    const std::size_t attributes = static_cast<std::size_t>(std::count(doc.begin(), doc.end(), '='));
    store_->elements.reserve(elements);
    store_->attributes.reserve(attributes);
  }

  // False when the array is full.
  bool start(std::string_view name, std::size_t lt, std::size_t /*depth*/) {
    auto& elements = store_->elements;
    // Growing past the reserved capacity would move the array and leave the Children pointers
    // already handed out dangling, so a full array refuses instead.
    if (elements.size() == elements.capacity()) return false;
    current_ = elements.size();
    Element& element = elements.emplace_back();
    element.name = name;
    element.start = static_cast<std::uint32_t>(lt);
    // Parser reports an element's attributes before the next element starts, so they form one
    // unbroken run from this index.
    first_attribute_ = store_->attributes.size();
    return true;
  }

  bool attribute(std::string_view name, std::string_view value) {
    auto& attributes = store_->attributes;
    if (attributes.size() == attributes.capacity()) return false;
    // unescape returns a temporary, so its text must be copied into the storage; a value without
    // "&" stays a view into the document.
    if (value.find('&') != std::string_view::npos) value = store_->keep(unescape(value));
    attributes.push_back({name, value});
    return true;
  }

  void start_done(bool self_closing, std::size_t end) {
    // The span can be set only now that the number of attributes is known. For a tag that stays
    // open, end is 0 and unused; the real offset comes with the end tag.
    store_->elements[current_].attributes = std::span<const Attribute>(
        store_->attributes.data() + first_attribute_, store_->attributes.size() - first_attribute_);
    if (self_closing) {
      close(current_, end);
    } else {
      open_.push_back(current_);
    }
  }

  void end(std::size_t end) {
    // open_ can't be empty here: Parser refuses an end tag that has no open element before it
    // calls the sink.
    const std::size_t i = open_.back();
    open_.pop_back();
    close(i, end);
  }

  std::expected<Tree, std::string> finish() {
    if (!root_) return std::unexpected(std::string("no root element"));
    // The root is copied out before the storage moves away. The Tree's own Element part is this
    // copy, and its children still point into the array.
    const Element root = store_->elements[*root_];
    Tree tree(std::move(store_));
    static_cast<Element&>(tree) = root;
    return tree;
  }

 private:
  // Uses pointer arithmetic because close also asks for the position one past the last element,
  // which operator[] may not index.
  Element* at_index(std::size_t i) { return store_->elements.data() + i; }

  // The element at `i` is complete: its descendants are every element added since.
  void close(std::size_t i, std::size_t end) {
    Element& e = store_->elements[i];
    e.end = static_cast<std::uint32_t>(end);
    // For "<a><b/><c/></a>" with indexes 0, 1 and 2, b closes with the empty range [2, 2), c with
    // [3, 3), and a with [1, 3), which holds both.
    e.children = Children(at_index(i + 1), at_index(store_->elements.size()));
    // Nothing is open any more, so this element was at top level; a later one overwrites the
    // index, which makes the last one the root.
    if (open_.empty()) root_ = i;
  }

  std::unique_ptr<Tree::Storage> store_;
  std::vector<std::size_t> open_;
  std::optional<std::size_t> root_;
  std::size_t current_ = 0;
  std::size_t first_attribute_ = 0;
};

// Hands each tag to a visitor, with the attributes as written.
class VisitSink {
 public:
  explicit VisitSink(Visitor& visitor) : visitor_(visitor) {}

  void reserve(std::string_view, std::size_t) {}

  bool start(std::string_view name, std::size_t lt, std::size_t depth) {
    tag_ = {name, {}, lt, depth};
    attributes_.clear();
    return true;
  }

  bool attribute(std::string_view name, std::string_view value) {
    attributes_.push_back({name, value});
    return true;
  }

  void start_done(bool self_closing, std::size_t end) {
    // Set only once the list is complete, since attributes_ may move while it grows. The next
    // start clears the list, which is why the visitor can't keep the span.
    tag_.attributes = attributes_;
    visitor_.start(tag_);
    if (self_closing) {
      // A self-closing element gets its end call at once, so the visitor's start and end calls
      // still pair up.
      visitor_.end(tag_.depth, end);
    } else {
      depths_.push_back(tag_.depth);
    }
    if (tag_.depth == 0 && self_closing) rooted_ = true;
  }

  void end(std::size_t end) {
    const std::size_t depth = depths_.back();
    depths_.pop_back();
    visitor_.end(depth, end);
    if (depth == 0) rooted_ = true;
  }

  std::expected<void, std::string> finish() {
    if (!rooted_) return std::unexpected(std::string("no root element"));
    return {};
  }

 private:
  Visitor& visitor_;
  StartTag tag_;
  std::vector<Attribute> attributes_;
  std::vector<std::size_t> depths_;
  bool rooted_ = false;
};

// The checks and the walk through the document, shared by the tree and the visitor.
template <class Sink>
class Parser {
 public:
  Parser(std::string_view doc, Sink& sink) : doc_(doc), sink_(sink) {}

  auto run() -> decltype(std::declval<Sink&>().finish()) {
    // Offsets are stored in 32 bits, so a document whose size wouldn't fit is refused before
    // anything is read.
    if (doc_.size() >= std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(at(kTooManyElements, 0));
    sink_.reserve(doc_, element_limit());
    while (pos_ < doc_.size()) {
      pos_ = find_char('<', pos_);
      if (pos_ >= doc_.size()) break;
      // Each successful call leaves pos_ past the construct it read; without that the loop would
      // not end.
      if (auto failed = markup(); !failed.empty()) return std::unexpected(std::move(failed));
    }
    if (!open_.empty()) return std::unexpected(fmt::format("<{}> is never closed", open_.back()));
    return sink_.finish();
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

  // A document of 1,600 bytes may hold 1,600 / 16 + 4,096 = 4,196 elements.
  std::size_t element_limit() const { return doc_.size() / kBytesPerElement + kFreeElements; }

  // A miss gives the document's size, not npos, so callers compare with doc_.size().
  std::size_t find_char(char c, std::size_t from) const {
    if (from >= doc_.size()) return doc_.size();
    const void* hit = std::memchr(doc_.data() + from, c, doc_.size() - from);
    return hit == nullptr ? doc_.size()
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - doc_.data());
  }

  static std::string at(std::string_view message, std::size_t offset) {
    return fmt::format("{} at byte {}", message, offset);
  }

  bool starts(std::string_view prefix) const { return doc_.substr(pos_).starts_with(prefix); }

  // One construct beginning with "<" at pos_; an empty text on success.
  std::string markup() {
    const std::size_t lt = pos_;
    // Comments and CDATA are tested before the general "<!" case because they may contain ">",
    // where that case would stop too early.
    if (starts("<!--")) {
      const std::size_t close = doc_.find("-->", lt);
      if (close == npos) return at("unclosed comment", lt);
      pos_ = close + 3;
      return {};
    }
    if (starts("<![CDATA[")) {
      const std::size_t close = doc_.find("]]>", lt + 9);
      if (close == npos) return at("unclosed CDATA", lt);
      pos_ = close + 3;
      return {};
    }
    // Entity declarations would let a few bytes stand for gigabytes or for a file of this
    // computer, and the files read here never carry one, so a document that has one is refused.
    if (text::ascii_iequal(doc_.substr(pos_, 9), "<!doctype")) return at(std::string(kDoctypeRefused), lt);
    if (starts("<?") || starts("<!")) {
      const std::size_t gt = find_char('>', lt + 2);
      if (gt == doc_.size()) return at("unclosed declaration", lt);
      pos_ = gt + 1;
      return {};
    }
    if (starts("</")) return end_tag(lt);
    return start_tag(lt);
  }

  std::string end_tag(std::size_t lt) {
    const std::size_t gt = find_char('>', lt + 2);
    if (gt == doc_.size()) return at("unclosed end tag", lt);
    // The trim lets "</ a >" close "<a>".
    const std::string_view name = trim_unicode(doc_.substr(lt + 2, gt - (lt + 2)));
    if (open_.empty()) return at("unexpected end tag", lt);
    const std::string_view open_name = open_.back();
    if (open_name != name) return at(fmt::format("</{}> closes <{}>", name, open_name), lt);
    open_.pop_back();
    sink_.end(gt + 1);
    pos_ = gt + 1;
    return {};
  }

  std::string start_tag(std::size_t lt) {
    std::size_t p = lt + 1;
    while (p < doc_.size() && !is_space(doc_[p]) && doc_[p] != '/' && doc_[p] != '>') ++p;
    if (p == lt + 1) return at("empty tag name", lt);
    if (p == doc_.size()) return at("unclosed start tag", lt);
    // open_.size() is the new element's depth, so depths 0 to 511 are accepted and a tag met with
    // 512 elements open is refused, even a self-closing one.
    if (open_.size() >= kMaxDepth) {
      return at(std::string(kTooDeep), lt);
    }
    const std::string_view name = doc_.substr(lt + 1, p - (lt + 1));
    if (elements_ >= element_limit() || !sink_.start(name, lt, open_.size()))
      return at(std::string(kTooManyElements), lt);
    ++elements_;
    while (true) {
      while (p < doc_.size() && is_space(doc_[p])) ++p;
      if (p == doc_.size()) return at("unclosed start tag", lt);
      if (doc_[p] == '/' || doc_[p] == '>') break;
      if (auto failed = attribute(p, lt); !failed.empty()) return failed;
    }
    if (doc_[p] == '/') {
      if (p + 1 >= doc_.size() || doc_[p + 1] != '>') return at("bad self-closing tag", p);
      sink_.start_done(true, p + 2);
      pos_ = p + 2;
      return {};
    }
    // Pushed only after sink_.start has been given the depth, so a top-level element has depth 0.
    // A self-closing tag never gets here, as no end tag will pop it.
    open_.push_back(name);
    sink_.start_done(false, 0);
    pos_ = p + 1;
    return {};
  }

  // Reads one attribute starting at `p` and leaves `p` past its closing quote.
  std::string attribute(std::size_t& p, std::size_t lt) {
    // The caller has skipped white space and ruled out "/" and ">" at this point. A slash doesn't
    // end the name, so in "<a x/>" the name read is "x/" and the tag is refused for lacking a
    // value.
    const std::size_t name_start = p;
    while (p < doc_.size() && !is_space(doc_[p]) && doc_[p] != '=' && doc_[p] != '>') ++p;
    const std::string_view name = doc_.substr(name_start, p - name_start);
    while (p < doc_.size() && is_space(doc_[p])) ++p;
    if (p == doc_.size() || doc_[p] != '=') return at("attribute without a value", name_start);
    ++p;
    while (p < doc_.size() && is_space(doc_[p])) ++p;
    if (p == doc_.size()) return at("unclosed start tag", lt);
    const char quote = doc_[p];
    if (quote != '"' && quote != '\'') return at("unquoted attribute", p);
    const std::size_t value_start = p + 1;
    // Only the same quote ends the value, so ">" and the other kind of quote may stand inside it.
    const std::size_t close = find_char(quote, value_start);
    if (close == doc_.size()) return at("unclosed attribute", value_start);
    if (!sink_.attribute(name, doc_.substr(value_start, close - value_start)))
      return at(std::string(kTooManyElements), lt);
    p = close + 1;
    return {};
  }

  std::string_view doc_;
  Sink& sink_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
  std::vector<std::string_view> open_;
};

// The construct that begins with "<" at `lt` inside an element's content, when it is not an
// element; the document already parsed, so each one is closed.
Skipped skip_markup(std::string_view doc, std::size_t lt) {
  // The searches match those in Parser::markup; if they differed, text would split the content at
  // other places than the parse did.
  const std::string_view rest = doc.substr(lt);
  if (rest.starts_with("<!--")) return {doc.find("-->", lt) + 3, {}};
  if (rest.starts_with("<![CDATA[")) {
    const std::size_t close = doc.find("]]>", lt + 9);
    return {close + 3, doc.substr(lt + 9, close - (lt + 9))};
  }
  return {doc.find('>', lt + 2) + 1, {}};
}

// Just past the ">" of the start tag that begins at `lt`, quoted values skipped.
std::size_t start_tag_end(std::string_view doc, std::size_t lt) {
  for (std::size_t p = lt + 1; p < doc.size(); ++p) {
    // In <a b="x>y"> the ">" at offset 7 is inside quotes; jumping to the closing quote finds the
    // real end at 10, so the result is 11.
    if (doc[p] == '"' || doc[p] == '\'') {
      p = doc.find(doc[p], p + 1);
      if (p == std::string_view::npos) return doc.size();
    } else if (doc[p] == '>') {
      return p + 1;
    }
  }
  return doc.size();
}

// Appends the character data of `content` (which holds no element) to `out`.
void append_content(std::string& out, std::string_view content) {
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t lt = content.find('<', pos);
    // Each run between markup is unescaped by itself while CDATA is added untouched, so
    // "a&lt;<![CDATA[&lt;]]>" gives "a<&lt;".
    append_unescaped(out,
                     content.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
    if (lt == std::string_view::npos) return;
    const Skipped s = skip_markup(content, lt);
    out += s.cdata;
    pos = s.past;
  }
}

}  // namespace

std::size_t Children::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

const Element& Children::operator[](std::size_t i) const {
  // There is no bounds check: i must be below size(). Each call walks from the first child, so a
  // loop over indexes costs quadratic time; iterate instead.
  auto it = begin();
  while (i-- > 0) ++it;
  return *it;
}

std::string Element::text() const {
  // The element's own bytes begin one before its name, at the "<" of its start tag.
  const std::string_view own(name.data() - 1, end - start);
  const std::size_t open_end = start_tag_end(own, 0);
  // A self-closing element has no content and no end tag to look for.
  if (own.substr(0, open_end).ends_with("/>")) return {};
  const std::size_t close_at = own.rfind("</");
  std::string out;
  std::size_t from = open_end;
  // Takes the stretches between children, with offsets made relative to this element. In
  // "<a>x<b/>y</a>" the start tag ends at 3 and b covers 4 to 8, so [3, 4) gives "x" and, after
  // the loop, [8, 9) gives "y".
  for (const Element& child : children) {
    const std::size_t child_at = child.start - start;
    append_content(out, own.substr(from, child_at - from));
    from = child.end - start;
  }
  if (close_at != std::string_view::npos && close_at >= from)
    append_content(out, own.substr(from, close_at - from));
  return out;
}

// The pointer leads into the tree's attribute array and lasts only as long as the tree's storage.
// Null means absent, while an empty value gives a pointer to an empty view.
const std::string_view* Element::attribute(std::string_view key) const {
  for (const Attribute& a : attributes)
    if (a.name == key) return &a.value;
  return nullptr;
}

std::expected<Tree, std::string> parse(std::string_view document) {
  TreeSink sink(std::make_unique<Tree::Storage>());
  return Parser<TreeSink>(document, sink).run();
}

std::expected<Tree, std::string> parse(std::string&& document) {
  auto storage = std::make_unique<Tree::Storage>();
  storage->document = std::move(document);
  // The view is taken after the move because a short string keeps its characters inside the string
  // object, and a view of the argument would then point at the wrong place.
  const std::string_view kept = storage->document;
  TreeSink sink(std::move(storage));
  return Parser<TreeSink>(kept, sink).run();
}

std::expected<void, std::string> scan(std::string_view document, Visitor& visitor) {
  VisitSink sink(visitor);
  // The walk reports as it goes, so when it fails the visitor has already been given the elements
  // before the problem.
  return Parser<VisitSink>(document, sink).run();
}

std::string unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  // A replacement is shorter than the reference it stands for, so the input's size is room enough.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, amp - pos);
    const std::size_t semi = text.find(';', amp + 1);
    // With no semicolon left, no later reference can be complete either, so the rest is copied as
    // it is.
    if (semi == std::string_view::npos) {
      out += text.substr(amp);
      break;
    }
    const std::string_view body = text.substr(amp + 1, semi - amp - 1);
    if (auto named = named_entity(body)) {
      out += *named;
      // Reading goes on after the semicolon and the output isn't read again, so "&amp;lt;" becomes
      // "&lt;" and not "<".
      pos = semi + 1;
    } else if (std::optional<char32_t> c = body.starts_with('#') ? char_reference(body) : std::nullopt) {
      text::append_utf8(out, *c);
      pos = semi + 1;
    } else {
      // Only the "&" is passed over, because a real reference may lie before the semicolon that
      // was found: in "a & b &lt; c" the first body is " b &lt", and going on just after the "&"
      // still turns "&lt;" into "<".
      out += '&';
      pos = amp + 1;
    }
  }
  return out;
}

}  // namespace quor_core::xml

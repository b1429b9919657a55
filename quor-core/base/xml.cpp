#include "quor-core/base/xml.hpp"

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::xml {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The length of the Unicode white-space character that begins `s`, or 0.
std::size_t unicode_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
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
  unsigned base = 10;
  body.remove_prefix(1);  // "#"
  if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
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
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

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

class Parser {
 public:
  explicit Parser(std::string_view doc) : doc_(doc) {}

  std::expected<Element, std::string> run() {
    while (pos_ < doc_.size()) {
      const std::size_t lt = find_char('<', pos_);
      if (lt > pos_) {
        if (!open_.empty()) append_unescaped(open_.back().text, doc_.substr(pos_, lt - pos_));
        pos_ = lt;
        if (pos_ >= doc_.size()) break;
      }
      if (auto failed = markup(); !failed.empty()) return std::unexpected(std::move(failed));
    }
    if (!open_.empty()) return std::unexpected(fmt::format("<{}> is never closed", open_.back().name));
    if (!root_) return std::unexpected(std::string("no root element"));
    return std::move(*root_);
  }

 private:
  static constexpr std::size_t npos = std::string_view::npos;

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

  void place(Element element) {
    if (open_.empty()) {
      root_ = std::move(element);
    } else {
      open_.back().children.push_back(std::move(element));
    }
  }

  // One construct beginning with "<" at pos_; an empty text on success.
  std::string markup() {
    const std::size_t lt = pos_;
    if (starts("<!--")) {
      const std::size_t close = doc_.find("-->", lt);
      if (close == npos) return at("unclosed comment", lt);
      pos_ = close + 3;
      return {};
    }
    if (starts("<![CDATA[")) {
      const std::size_t close = doc_.find("]]>", lt + 9);
      if (close == npos) return at("unclosed CDATA", lt);
      if (!open_.empty()) open_.back().text += doc_.substr(lt + 9, close - (lt + 9));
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
    const std::string_view name = trim_unicode(doc_.substr(lt + 2, gt - (lt + 2)));
    if (open_.empty()) return at("unexpected end tag", lt);
    if (open_.back().name != name) {
      return at(fmt::format("</{}> closes <{}>", name, open_.back().name), lt);
    }
    Element done = std::move(open_.back());
    open_.pop_back();
    done.end = gt + 1;
    place(std::move(done));
    pos_ = gt + 1;
    return {};
  }

  std::string start_tag(std::size_t lt) {
    std::size_t p = lt + 1;
    while (p < doc_.size() && !is_space(doc_[p]) && doc_[p] != '/' && doc_[p] != '>') ++p;
    if (p == lt + 1) return at("empty tag name", lt);
    if (p == doc_.size()) return at("unclosed start tag", lt);
    if (open_.size() >= kMaxDepth) {
      return at(std::string(kTooDeep), lt);
    }
    if (++elements_ > doc_.size() / kBytesPerElement + kFreeElements)
      return at(std::string(kTooManyElements), lt);
    Element element;
    element.name = std::string(doc_.substr(lt + 1, p - (lt + 1)));
    element.start = lt;
    while (true) {
      while (p < doc_.size() && is_space(doc_[p])) ++p;
      if (p == doc_.size()) return at("unclosed start tag", lt);
      if (doc_[p] == '/') {
        if (p + 1 >= doc_.size() || doc_[p + 1] != '>') return at("bad self-closing tag", p);
        element.end = p + 2;
        place(std::move(element));
        pos_ = p + 2;
        return {};
      }
      if (doc_[p] == '>') {
        open_.push_back(std::move(element));
        pos_ = p + 1;
        return {};
      }
      if (auto failed = attribute(element, p, lt); !failed.empty()) return failed;
    }
  }

  // Reads one attribute starting at `p` and leaves `p` past its closing quote.
  std::string attribute(Element& element, std::size_t& p, std::size_t lt) {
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
    const std::size_t close = find_char(quote, value_start);
    if (close == doc_.size()) return at("unclosed attribute", value_start);
    std::string value;
    append_unescaped(value, doc_.substr(value_start, close - value_start));
    element.attributes.emplace_back(std::string(name), std::move(value));
    p = close + 1;
    return {};
  }

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::size_t elements_ = 0;
  std::vector<Element> open_;
  std::optional<Element> root_;
};

}  // namespace

std::vector<const Element*> Element::descendants() const {
  std::vector<const Element*> out;
  std::vector<const Element*> stack;
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const Element* e = stack.back();
    stack.pop_back();
    out.push_back(e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

std::expected<Element, std::string> parse(std::string_view document) { return Parser(document).run(); }

std::string unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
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
    if (semi == std::string_view::npos) {
      out += text.substr(amp);
      break;
    }
    const std::string_view body = text.substr(amp + 1, semi - amp - 1);
    if (auto named = named_entity(body)) {
      out += *named;
      pos = semi + 1;
    } else if (std::optional<char32_t> c = body.starts_with('#') ? char_reference(body) : std::nullopt) {
      text::append_utf8(out, *c);
      pos = semi + 1;
    } else {
      out += '&';
      pos = amp + 1;
    }
  }
  return out;
}

}  // namespace quor_core::xml

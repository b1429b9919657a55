/*
 * Reads JSON text by recursive descent, builds value trees and words the errors. TextReader moves
 * a single pointer through the text; its methods return false on failure, and the first error is
 * the one that is kept. A container is read by enter, a bump over the bracket, next_element or
 * next_key until no more is left, a bump over the closing bracket and leave. Calls must keep to
 * that order, because the stepping methods leave the closing bracket in place. parse_value and
 * parse_content run this over a whole text, while ValueReader reports errors about a tree that is
 * already built.
 */
#include "quor-core/json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"
#include "quor-core/json/writer.hpp"

namespace quor_core::json {
namespace {

// Marks the bytes at which the fast scan in string_raw has to stop. Bytes from 0x80 up are not
// among them; they are checked as UTF-8 once the string is complete.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int i = 0; i < 0x20; ++i) t[i] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for anything that is not a hex digit, which the caller must test before using the
// result.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plain ASCII needs no more than this loop. The first high byte hands the whole text to the full
// check.
bool valid_utf8(std::string_view s) noexcept {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return text::is_valid_utf8(s);
  return true;
}

// A decimal number's text that from_chars reported out of range: overflow or underflow?
bool overflows(std::string_view text) {
  // Works out the decimal position of the first significant digit and adds the exponent. For
  // "1e400" that is 1 + 400, above zero, so the number is too large. For "0.001e-400" it is -2 -
  // 400, so it is too small.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long lead = 0;  // position of the first significant digit relative to the point
  bool seen_point = false, seen_nonzero = false;
  long long int_digits = 0, zeros_after_point = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_nonzero) {
      if (c == '0') {
        if (seen_point) ++zeros_after_point;
        continue;
      }
      seen_nonzero = true;
    }
    if (!seen_point) ++int_digits;
  }
  // A number made of zeros has no size, whatever its exponent, so "0e999" is no overflow.
  if (!seen_nonzero) return false;
  lead = int_digits > 0 ? int_digits : -zeros_after_point;
  long long exp = 0;
  bool neg = false;
  if (i < text.size()) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    // The cap keeps a very long exponent from overflowing the long long, and it is still far
    // beyond what a double can hold.
    for (; i < text.size(); ++i) exp = std::min<long long>(exp * 10 + (text[i] - '0'), 1'000'000'000LL);
  }
  return lead + (neg ? -exp : exp) > 0;
}

}  // namespace

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

// Only the member that belongs to the kind is read; the other two hold nothing meaningful.
std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return fmt::format("integer `{}`", n.u);
    case Number::Kind::I64: return fmt::format("integer `{}`", n.i);
    case Number::Kind::F64: break;
  }
  std::string out = "floating point `";
  append_f64(out, n.f);
  out += '`';
  return out;
}

// Scalars are quoted with their value, while containers are named by kind alone, so a message does
// not grow with the data.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return std::get<bool>(v.data) ? "boolean `true`" : "boolean `false`";
    case Value::Type::U64:
      return describe(Number{.kind = Number::Kind::U64, .u = std::get<std::uint64_t>(v.data)});
    case Value::Type::I64:
      return describe(Number{.kind = Number::Kind::I64, .i = std::get<std::int64_t>(v.data)});
    case Value::Type::F64: return describe(Number{.kind = Number::Kind::F64, .f = std::get<double>(v.data)});
    case Value::Type::String: return describe_string(*v.string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return "value";
}

// The wording depends on the count: `a` for one name, `a` or `b` for two, and "one of `a`, `b`,
// `c`" from three on. With a count of zero the names pointer is not touched.
std::string name_list(const std::string_view* names, std::size_t count) {
  if (count == 0) return "there are no variants";
  if (count == 1) return fmt::format("`{}`", names[0]);
  if (count == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// ---- TextReader ----

Error TextReader::at(std::size_t offset, std::string message) const {
  std::uint32_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{std::move(message), line, static_cast<std::uint32_t>(offset - line_start)};
}

// Reports at the last byte consumed, for errors found after taking a character. A later failure
// leaves the first error as it was, and the false result lets callers write "return
// fail_here(...)".
bool TextReader::fail_here(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = at(offset(), std::move(message));
  }
  return false;
}

// Reports at the next byte, which has been looked at but not consumed, hence the one added. In
// "[1,]" the comma is consumed at offset 3 and the bracket is reported as column 4. At the end of
// the text there is no next byte, so the offset is capped.
bool TextReader::fail_peek(std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = at(std::min(offset() + 1, static_cast<std::size_t>(end_ - begin_)), std::move(message));
  }
  return false;
}

// Expects the first letter to be consumed already and takes the rest one by one, so the error
// stands at the first letter that differs.
bool TextReader::ident(std::string_view rest) {
  for (const char want : rest) {
    if (p_ == end_) return fail_here("EOF while parsing a value");
    if (*p_++ != want) return fail_here("expected ident");
  }
  return true;
}

// The caller must have seen a minus or a digit, since the first byte is read without an end check.
// The text is scanned once by the JSON grammar, which is stricter than from_chars, and whole
// numbers are built up on the way.
bool TextReader::number(Number& out) {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) return fail_here("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool is_float = false;
  if (first == '0') {
    // A leading zero must stand alone, so "01" is refused here.
    if (p_ != end_ && is_digit(*p_)) return fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (p_ != end_ && is_digit(*p_)) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      if (!is_float) {
        // Tests before multiplying, so that the significand cannot wrap. At 1844674407370955161 a
        // next digit 5 still fits, giving the 64-bit maximum, but a 6 does not. From then on the
        // loop just passes over the remaining digits.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
          is_float = true;  // beyond 64 bits: read as a float
        else
          significand = significand * 10 + digit;
      }
      ++p_;
    }
  } else {
    return fail_here("invalid number");
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_peek("EOF while parsing a value");
    // At least one digit must follow the point, so "1." and "1.e5" are refused.
    if (!is_digit(*p_)) return fail_peek("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_here("EOF while parsing a value");
    // This takes the offending character before failing, so the column includes it, unlike the
    // check after the point.
    if (!is_digit(*p_++)) return fail_here("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) {
      out.kind = Number::Kind::U64;
      out.u = significand;
      return true;
    }
    // The magnitude may go up to 2^63, one more than the largest positive int64. Negating in
    // unsigned arithmetic gives the right bits for that last value too, where negating a signed
    // number would overflow. Larger magnitudes fall through to the float below.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::I64;
      out.i = static_cast<std::int64_t>(~significand + 1);
      return true;
    }
    out.kind = Number::Kind::F64;
    out.f = -static_cast<double>(significand);  // "-0" is the float negative zero
    return true;
  }
  double value = 0;
  // from_chars does not depend on the locale. It uses the same code for too large and too small
  // and leaves value unchanged, so the two cases are told apart here: "1e400" is an error, and
  // "-1e-400" becomes negative zero.
  const auto [ptr, ec] = std::from_chars(start, p_, value);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(std::string_view(start, static_cast<std::size_t>(p_ - start))))
      return fail_here("number out of range");
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != p_) {
    return fail_here("invalid number");
  }
  if (!std::isfinite(value)) return fail_here("number out of range");
  out.kind = Number::Kind::F64;
  out.f = value;
  return true;
}

// Without escapes the result is a view straight into the input; after the first escape the text is
// gathered in scratch_ and the view points there. Such a view is good until the next string is
// read, so a caller that needs the text longer must copy it. The pointer must be at the opening
// quote on entry.
bool TextReader::string_raw(std::string_view& out, bool keep) {
  ++p_;  // the opening quote
  bool escaped = false;
  if (keep) scratch_.clear();
  for (;;) {
    const char* q = p_;
    while (q != end_ && !kStringStop[static_cast<unsigned char>(*q)]) ++q;
    if (q == end_) {
      p_ = end_;
      return fail_here("EOF while parsing a string");
    }
    const char c = *q;
    if (c == '"') {
      std::string_view text;
      if (escaped) {
        // The run after the last escape has not been copied yet.
        scratch_.append(p_, q);
        text = scratch_;
      } else {
        text = std::string_view(p_, static_cast<std::size_t>(q - p_));
      }
      p_ = q + 1;
      // Checks the decoded text as a whole once the closing quote is consumed, so the error's
      // column is after the string and not at the bad byte.
      if (!valid_utf8(text)) return fail_here("invalid unicode code point");
      out = text;
      return true;
    }
    // The stop table leaves just the control characters for this branch, once quote and backslash
    // are ruled out.
    if (c != '\\') {
      p_ = q + 1;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (!escaped) {
      escaped = true;
      scratch_.clear();
    }
    // Saves the plain run before the backslash, then moves past the backslash to the escape
    // letter.
    scratch_.append(p_, q);
    p_ = q + 1;
    if (p_ == end_) return fail_here("EOF while parsing a string");
    const char e = *p_++;
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Reads exactly four hex digits. All four are consumed before a bad one is reported, so
        // the column is after the group, and with fewer than four bytes left the text counts as
        // ended.
        auto hex4 = [this](std::uint32_t& n) {
          if (end_ - p_ < 4) {
            p_ = end_;
            return fail_here("EOF while parsing a string");
          }
          n = 0;
          bool ok = true;
          for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(p_[i]);
            if (d < 0) ok = false;
            n = n * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
          }
          p_ += 4;
          return ok ? true : fail_here("invalid escape");
        };
        std::uint32_t n = 0;
        if (!hex4(n)) return false;
        if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
          if (p_ == end_) return fail_here("EOF while parsing a string");
          if (*p_++ != '\\') return fail_here("unexpected end of hex escape");
          if (p_ == end_) return fail_here("EOF while parsing a string");
          if (*p_++ != 'u') return fail_here("unexpected end of hex escape");
          std::uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(scratch_, static_cast<char32_t>(n));
        break;
      }
      default: return fail_here("invalid escape");
    }
  }
}

bool TextReader::string(std::string_view& out) { return string_raw(out, true); }

// Copies the text, so the result outlives later reads.
bool TextReader::string(std::string& out) {
  std::string_view view;
  if (!string_raw(view, true)) return false;
  out.assign(view);
  return true;
}

// Called while the opening bracket is still ahead, so the error points at the bracket that goes
// too deep. The limit keeps nested input from exhausting the stack, since value and skip_value
// call themselves.
bool TextReader::enter() {
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  return true;
}

// Needs first to be true before the first call and clears it itself. When more comes back true,
// the pointer is at the next element; when it is false, the closing bracket is still to be
// consumed by the caller. In "[,1]" the comma is not caught here but by the value reader, as
// "expected value".
bool TextReader::next_element(bool& first, bool& more) {
  const int c = peek();
  if (c == -1) return fail_peek("EOF while parsing a list");
  if (c == ']') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_peek("expected `,` or `]`");
  bump();
  const int d = peek();
  if (d == ']') return fail_peek("trailing comma");
  if (d == -1) return fail_peek("EOF while parsing a value");
  more = true;
  return true;
}

// For a caller that has read all the elements it wants and needs the array to end now. It consumes
// the bracket itself, unlike next_element, and a further element is reported as trailing
// characters.
bool TextReader::end_array() {
  const int c = peek();
  if (c == ']') {
    bump();
    return true;
  }
  if (c == ',') {
    bump();
    if (peek() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c == -1) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// Works like next_element and stops at the key's opening quote without consuming it. A closing
// brace is accepted before the comma test, so "{}" ends at once, while a brace after a comma is a
// trailing comma.
bool TextReader::next_key(bool& first, bool& more) {
  int c = peek();
  if (c == '}') {
    more = false;
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  if (!first) {
    if (c != ',') return fail_peek("expected `,` or `}`");
    bump();
    c = peek();
  }
  first = false;
  if (c == '"') {
    more = true;
    return true;
  }
  if (c == '}') return fail_peek("trailing comma");
  if (c == -1) return fail_peek("EOF while parsing a value");
  return fail_peek("key must be a string");
}

bool TextReader::colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return true;
  }
  if (c == -1) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// Without this check a text such as "1 2" would pass as the number 1.
bool TextReader::finish() {
  if (peek() != -1) return fail_peek("trailing characters");
  return true;
}

// Containers are named from their bracket alone and nothing is consumed, so the column is before
// the bracket. If the scalar itself is malformed, its syntax error is reported instead of the
// type.
bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek()) {
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      // A scalar is read whole so that it can be named ("integer `3`"); the position of the
      // error is after it. The end of the text or a stray character fail in `value` itself.
      Value scalar;
      if (!value(scalar, true)) return false;
      found = describe(scalar);
    }
  }
  return fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

namespace {

// The sort must be stable, so that equal keys stay in text order and the last of a run is the last
// one written. The keys b:1, a:2, b:3 sort to a:2, b:1, b:3, and dropping b:1 leaves a:2, b:3.
void sort_members(Value::Object& members) {
  // Later members win: keep the last of each key.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
    // Kept members move down to close the gaps. The test avoids moving a member onto itself when
    // nothing has been dropped so far.
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
}

}  // namespace

// With keep_order, objects keep the text's order and any repeated keys. Without it they are sorted
// by key and hold each key once, which Value::set relies on. On failure out is left unassigned at
// this level.
bool TextReader::value(Value& out, bool keep_order) {
  switch (peek()) {
    case -1: return fail_peek("EOF while parsing a value");
    case 'n':
      bump();
      if (!ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      bump();
      if (!ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      bump();
      if (!ident("alse")) return false;
      out = false;
      return true;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!number(n)) return false;
      if (n.kind == Number::Kind::U64)
        out = n.u;
      else if (n.kind == Number::Kind::I64)
        out = n.i;
      else
        out = n.f;
      return true;
    }
    case '"': {
      std::string_view s;
      if (!string(s)) return false;
      // The view may point into scratch_, which the next string overwrites, so the text is copied.
      out = std::string(s);
      return true;
    }
    case '[': {
      if (!enter()) return false;
      bump();
      Value::Array items;
      bool first = true, more = false;
      for (;;) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        // The element is added first and filled in place, which saves a move. After a failure the
        // half-built array is simply dropped.
        items.emplace_back();
        if (!value(items.back(), keep_order)) return false;
      }
      bump();
      leave();
      out = std::move(items);
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bump();
      Value::Object members;
      bool first = true, more = false;
      for (;;) {
        if (!next_key(first, more)) return false;
        if (!more) break;
        // The key has to be an owned copy, because reading the value may reuse scratch_.
        std::string key;
        if (!string(key)) return false;
        if (!colon()) return false;
        members.push_back(Member{std::move(key), Value()});
        if (!value(members.back().value, keep_order)) return false;
      }
      bump();
      leave();
      if (!keep_order) sort_members(members);
      out = std::move(members);
      return true;
    }
    default: return fail_peek("expected value");
  }
}

// Walks over a value without building arrays or objects, but applies the same grammar and depth
// limit as value. Text that is skipped must therefore still be valid JSON.
bool TextReader::skip_value() {
  switch (peek()) {
    case '[': {
      if (!enter()) return false;
      bump();
      bool first = true, more = false;
      for (;;) {
        if (!next_element(first, more)) return false;
        if (!more) break;
        if (!skip_value()) return false;
      }
      bump();
      leave();
      return true;
    }
    case '{': {
      if (!enter()) return false;
      bump();
      bool first = true, more = false;
      for (;;) {
        if (!next_key(first, more)) return false;
        if (!more) break;
        std::string_view key;
        if (!string_raw(key, true)) return false;
        if (!colon()) return false;
        if (!skip_value()) return false;
      }
      bump();
      leave();
      return true;
    }
    case '"': {
      std::string_view s;
      return string_raw(s, true);
    }
    // Numbers are converted even though the result is dropped, so an out-of-range "1e400" fails in
    // an ignored field too.
    default: {
      Value scalar;
      return value(scalar, true);
    }
  }
}

// ---- ValueReader ----

bool ValueReader::fail(std::string message) {
  // Line and column are 0 to say that there is no position; the first error wins, as in
  // TextReader.
  if (!failed_) {
    failed_ = true;
    error_ = Error{std::move(message), 0, 0};
  }
  return false;
}

bool ValueReader::fail_invalid_type(const Value& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

// ---- parsed values ----

const Value* Value::find(std::string_view key) const noexcept {
  // Searches from the back, so that in an object which kept its repeated keys the last one wins,
  // the same choice sort_members makes. The result is null for a missing key and for a value that
  // is not an object, and it points into this value.
  const Object* members = object();
  if (!members) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

void Value::set(std::string key, Value value) {
  // Anything that is not an object is replaced by an empty one, so a former scalar or array is
  // lost.
  if (!is_object()) data = Object{};
  Object& members = *object();
  // The binary search needs the members sorted by key, and inserting at the place it finds keeps
  // them so. An object read with keep_order may not meet this condition.
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != members.end() && it->key == key)
    it->value = std::move(value);
  else
    members.insert(it, Member{std::move(key), std::move(value)});
}

// The stored type counts as well as the value, so the integer 1 and the float 1.0 are not equal.
bool operator==(const Value& a, const Value& b) { return a.data == b.data; }

// The whole text must be one value. Objects come out sorted and free of repeated keys at each
// level.
Expected<Value> parse_value(std::string_view text) {
  TextReader reader(text);
  Value out;
  if (!reader.value(out, false) || !reader.finish()) return std::unexpected(reader.take_error());
  return out;
}

// Keeps members as they stood in the text, repeats included, so a record read from the content can
// still depend on order and duplicates.
Expected<Content> parse_content(std::string_view text) {
  TextReader reader(text);
  Content out;
  if (!reader.value(out.value, true) || !reader.finish()) return std::unexpected(reader.take_error());
  return out;
}

}  // namespace quor_core::json

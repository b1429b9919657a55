// The layer under record reading: a forward-only reader of JSON text that reports faults with
// the fixed descriptions and their line and column, and the context of reading a parsed value or
// buffered content. Custom field readers (record.hpp) use these; records never need them directly.
//
// Every reading function returns false once it has recorded an error; the first error stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quor-core/json/value.hpp"

namespace quor_core::json {

// A number as read from text or held in a value.
struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The description of a value met where something else was expected ("integer `3`", "map" ...).
[[nodiscard]] std::string describe(const Value& value);
[[nodiscard]] std::string describe(const Number& number);
[[nodiscard]] std::string describe_string(std::string_view text);
// The list of names after "expected": "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string name_list(const std::string_view* names, std::size_t count);

class TextReader {
 public:
  explicit TextReader(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Skips whitespace; the next byte, or -1 at the end of the text.
  [[nodiscard]] int peek() noexcept {
    while (p_ != end_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  void bump() noexcept { ++p_; }
  [[nodiscard]] std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

  // After the first letter has been eaten: the rest of `null`, `true` or `false`.
  bool ident(std::string_view rest);
  // At '-' or a digit (not eaten).
  bool number(Number& out);
  // At '"' (not eaten): the unescaped, checked text. The view lives until the next string read.
  bool string(std::string_view& out);
  bool string(std::string& out);
  // Reads and drops one value, checking it as strictly as any other.
  bool skip_value();
  // Reads one value into a tree: sorted objects for a parsed value, read order for content.
  bool value(Value& out, bool keep_order);

  // At '[' or '{' (not eaten): one level deeper; refuses the 128th level.
  bool enter();
  void leave() noexcept { ++depth_left_; }
  // Inside an array, before each element: `more` is false at the closing bracket (not eaten).
  bool next_element(bool& first, bool& more);
  // After the elements a reader wanted: the closing bracket, or "trailing characters".
  bool end_array();
  // Inside an object, before each key: `more` is false at the closing brace (not eaten); otherwise
  // the reader stands at the key's opening quote.
  bool next_key(bool& first, bool& more);
  // After a key: the colon.
  bool colon();
  // Only whitespace may follow the document.
  bool finish();

  // Errors. `fail_here` positions the error just before the next byte, `fail_peek` on it.
  bool fail_here(std::string message);
  bool fail_peek(std::string message);
  // What was met where `expected` was wanted: reads a scalar to describe it, or stops at '[' / '{'.
  bool fail_invalid_type(std::string_view expected);
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  [[nodiscard]] Error take_error() { return std::move(error_); }

 private:
  bool string_raw(std::string_view& out, bool keep);
  Error at(std::size_t offset, std::string message) const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_left_ = 128;
  bool failed_ = false;
  Error error_;
  std::string scratch_;
};

// The context of reading a parsed value or buffered content.
class ValueReader {
 public:
  explicit ValueReader(bool content) noexcept : content_(content) {}
  // True for buffered content, false for a parsed value.
  [[nodiscard]] bool content() const noexcept { return content_; }

  bool fail(std::string message);
  bool fail_invalid_type(const Value& found, std::string_view expected);
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  [[nodiscard]] Error take_error() { return std::move(error_); }

 private:
  bool content_;
  bool failed_ = false;
  Error error_;
};

}  // namespace quor_core::json

// The JSON writer: compact or pretty text, exact number and string forms.
//
// Record writing goes through record.hpp; this is the layer under it, for custom field writers:
//
//   json::Writer w(json::Layout::Pretty);
//   w.begin_object(); w.key("peaks"); w.f32(0.1f); w.end_object();   // "{\n  \"peaks\": 0.1\n}"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quor-core/json/value.hpp"

namespace quor_core::json {

// The shortest digits that read back to the same value at the given width, in plain form between
// the width's exponent limits and "1e+16" form outside; "0.0", "-0.0", "null" when not finite.
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
// A JSON string: quote, backslash and \b \t \n \f \r escaped, other controls as \u00xx (lower
// case); "/", U+007F and all other bytes unchanged.
void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next object member.
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f64(double value);
  void f32(float value);
  void string(std::string_view text);
  // A path's bytes as a string; a path that is not valid UTF-8 fails the whole write.
  void path_bytes(std::string_view bytes);
  // A value written through this writer's layout.
  void value(const Value& value);

  // Stops the write: the text is discarded and `error()` holds the description.
  void fail(std::string message);
  [[nodiscard]] bool failed() const noexcept { return failed_; }
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

  [[nodiscard]] bool pretty() const noexcept { return layout_ != Layout::Compact; }
  [[nodiscard]] bool sorted() const noexcept { return layout_ == Layout::PrettySorted; }
  // The text written so far.
  [[nodiscard]] std::string& text() noexcept { return out_; }

 private:
  void prefix();
  void separator();

  Layout layout_;
  bool after_key_ = false;
  bool failed_ = false;
  std::string out_;
  std::string stack_;  // per open container: 0 while empty, 1 once it has an entry
  std::string error_;
};

}  // namespace quor_core::json

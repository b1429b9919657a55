/*
 * Builds JSON text by appending to one string, from single scalars up to whole value trees. Each
 * scalar or opening bracket first settles the comma and line break its position calls for, unless
 * a key has just been written, in which case it follows on the same line. A stack with one byte
 * per open container supplies both the comma decision and the indent depth. Calls must therefore
 * nest properly: a key before each member's value, and one end for each begin.
 */
#include "quor-core/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::json {
namespace {

// Lays out `value` from to_chars' shortest scientific digits ("-1.25e+07"): plain between the
// exponent limits, "1.25e+7" outside. Everything is built in one buffer and appended once.
template <class F>
void lay_out(std::string& out, F value, int lo, int hi) {
  // The shortest form of a double has at most 17 significant digits, so these fixed buffers leave
  // room to spare.
  char sci[64];
  const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  char res[96];
  char* o = res;
  const char* p = sci;
  if (*p == '-') *o++ = *p++;
  char digits[32];
  int n = 0;
  // Drops the point and keeps the digits: "-1.25e+07" leaves 125 in digits with n = 3, the sign
  // having gone to the result already.
  while (p != end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int exp = 0;
  if (p != end) {
    ++p;
    const bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    // The exponent arrives with at least two digits, so "07" is read as 7.
    for (; p != end; ++p) exp = exp * 10 + (*p - '0');
    if (neg) exp = -exp;
  }
  if (exp >= lo && exp <= hi) {
    if (exp < 0) {
      *o++ = '0';
      *o++ = '.';
      // For 1.25e-03, exp is -3: two zeros follow "0." and then 125, giving 0.00125.
      for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    } else if (n <= exp + 1) {
      // For 1.25e+07, three digits fill eight places, so five zeros follow: 12500000.0. The
      // closing ".0" makes the number read back as F64 instead of an integer.
      for (int i = 0; i < n; ++i) *o++ = digits[i];
      for (int i = n; i < exp + 1; ++i) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else {
      // For 1.25e+01, the digits up to index 1 go before the point and the rest after it: 12.5.
      for (int i = 0; i <= exp; ++i) *o++ = digits[i];
      *o++ = '.';
      for (int i = exp + 1; i < n; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    // A single digit takes no point, as "1.e+16" would not be valid JSON.
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exp < 0 ? '-' : '+';
    o = std::to_chars(o, res + sizeof res, exp < 0 ? -exp : exp).ptr;
  }
  out.append(res, o);
}

// A float as JSON: null when not finite, "0.0" or "-0.0" for a zero, else laid out plain between
// the exponent limits.
template <class F>
void append_float(std::string& out, F value, int lo, int hi) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    // Both zeros compare equal to 0, so the sign has to come from the sign bit.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  lay_out(out, value, lo, hi);
}

constexpr char kHex[] = "0123456789abcdef";

// Closes the innermost container: an empty one stays "{}" or "[]"; in a pretty layout a full one
// closes on its own line at the container's depth.
void close_container(std::string& out, std::string& stack, Layout layout, char bracket) {
  // Read the byte before the pop. After it, the stack size is the depth of the closing bracket,
  // one level less than the entries.
  const bool had = stack.back() != 0;
  stack.pop_back();
  if (had && layout != Layout::Compact) {
    out += '\n';
    out.append(2 * stack.size(), ' ');
  }
  out += bracket;
}

}  // namespace

// The limits are powers of ten of the first digit: 1e15 is written 1000000000000000.0 and 1e16 as
// 1e+16; 0.00001 stays plain and 0.000001 becomes 1e-6.
void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }

// The value stays a float throughout: 0.1f gives 0.1, while widening it to double would give
// 0.10000000149011612.
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Start of the bytes not yet written; ordinary bytes are copied in whole runs between escapes.
  const char* run = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = run; p != end; ++p) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, p);
    run = p + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(run, end);
  out += '"';
}

Writer::Writer(Layout layout) : layout_(layout) {}

void Writer::separator() {
  if (stack_.empty()) return;
  char& state = stack_.back();
  // The byte is still 0 for the first entry, so no comma precedes it.
  if (state) out_ += ',';
  state = 1;
  if (layout_ != Layout::Compact) {
    out_ += '\n';
    out_.append(2 * stack_.size(), ' ');
  }
}

// The key has already written the separator for its member; a second one would put a comma between
// key and value.
void Writer::prefix() {
  if (after_key_)
    after_key_ = false;
  else
    separator();
}

void Writer::begin_object() {
  prefix();
  out_ += '{';
  stack_ += '\0';
}

void Writer::begin_array() {
  prefix();
  out_ += '[';
  stack_ += '\0';
}

void Writer::end_object() { close_container(out_, stack_, layout_, '}'); }

void Writer::end_array() { close_container(out_, stack_, layout_, ']'); }

void Writer::key(std::string_view key) {
  // Goes straight to the separator, since a key always starts a new entry.
  separator();
  append_string(out_, key);
  out_ += layout_ == Layout::Compact ? ":" : ": ";
  after_key_ = true;
}

void Writer::null() {
  prefix();
  out_ += "null";
}

void Writer::boolean(bool value) {
  prefix();
  out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
  prefix();
  // The longest 64-bit integer takes 20 characters, sign included.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t value) {
  prefix();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::f64(double value) {
  prefix();
  append_f64(out_, value);
}

void Writer::f32(float value) {
  prefix();
  append_f32(out_, value);
}

void Writer::string(std::string_view text) {
  prefix();
  append_string(out_, text);
}

void Writer::path_bytes(std::string_view bytes) {
  if (!text::is_valid_utf8(bytes)) {
    fail("path contains invalid UTF-8 characters");
    return;
  }
  string(bytes);
}

// Recurses into containers, so the call depth follows the nesting of the value.
void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: null(); return;
    case Value::Type::Bool: boolean(std::get<bool>(v.data)); return;
    case Value::Type::U64: u64(std::get<std::uint64_t>(v.data)); return;
    case Value::Type::I64: i64(std::get<std::int64_t>(v.data)); return;
    case Value::Type::F64: f64(std::get<double>(v.data)); return;
    case Value::Type::String: string(*v.string()); return;
    case Value::Type::Array:
      begin_array();
      for (const Value& item : *v.array()) value(item);
      end_array();
      return;
    case Value::Type::Object: {
      begin_object();
      const Value::Object& members = *v.object();
      // Members already in order, as in a parsed value, are written without building a second
      // list.
      if (sorted() && !std::is_sorted(members.begin(), members.end(),
                                      [](const Member& a, const Member& b) { return a.key < b.key; })) {
        std::vector<const Member*> order;
        for (const Member& m : members) order.push_back(&m);
        // Sorts pointers, so no member is copied; being stable, it keeps repeated keys in the
        // order read.
        std::stable_sort(order.begin(), order.end(),
                         [](const Member* a, const Member* b) { return a->key < b->key; });
        for (const Member* m : order) {
          key(m->key);
          value(m->value);
        }
      } else {
        for (const Member& m : members) {
          key(m.key);
          value(m.value);
        }
      }
      end_object();
      return;
    }
  }
}

void Writer::fail(std::string message) {
  // The first failure keeps its message; later ones change nothing.
  if (failed_) return;
  failed_ = true;
  error_ = std::move(message);
  out_.clear();
}

std::string write_value(const Value& value, Layout layout) {
  Writer w(layout);
  w.value(value);
  return std::move(w.text());
}

}  // namespace quor_core::json

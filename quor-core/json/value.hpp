// Parsed JSON values and buffered content.
//
// A parsed value (`Value`) is what command arguments arrive as: each object holds a key once (the
// later member of the text wins) and keeps its members in ascending byte order of their keys.
// Buffered content (`Content`) is the same tree with every object's members kept in the order
// read, repeats included; records are read from it when their form is only known after the whole
// object has been seen (tagged variants, flattened records).
//
//   auto args = json::parse_value(R"({"root": "/x", "spec": {...}})");
//   const json::Value* root = args->find("root");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor-core/json/error.hpp"

namespace quor_core::json {

struct Member;

struct Value {
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;
  enum class Type : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  // Non-negative integers are held as U64, negative ones as I64, numbers with a fraction or an
  // exponent (and "-0") as F64.
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

  // Defined below, once Member is complete: clang instantiates the variant's constructors where
  // they are written, and those need every alternative's destructor.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::uint64_t n);
  Value(std::int64_t n);
  Value(double d);
  Value(std::string s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  [[nodiscard]] Type type() const noexcept { return static_cast<Type>(data.index()); }
  [[nodiscard]] bool is_null() const noexcept { return type() == Type::Null; }
  [[nodiscard]] bool is_object() const noexcept { return type() == Type::Object; }
  [[nodiscard]] bool is_array() const noexcept { return type() == Type::Array; }
  [[nodiscard]] bool is_string() const noexcept { return type() == Type::String; }
  [[nodiscard]] const std::string* string() const noexcept { return std::get_if<std::string>(&data); }
  [[nodiscard]] const Array* array() const noexcept { return std::get_if<Array>(&data); }
  [[nodiscard]] const Object* object() const noexcept { return std::get_if<Object>(&data); }
  [[nodiscard]] Object* object() noexcept { return std::get_if<Object>(&data); }

  // The last member named `key` of an object; nullptr when there is none or this is no object.
  [[nodiscard]] const Value* find(std::string_view key) const noexcept;

  // Inserts or replaces a member, keeping the byte order of keys (for building parsed values).
  void set(std::string key, Value value);

  friend bool operator==(const Value&, const Value&);
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() : data(nullptr) {}
inline Value::Value(std::nullptr_t) : data(nullptr) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(std::uint64_t n) : data(n) {}
inline Value::Value(std::int64_t n) : data(n) {}
inline Value::Value(double d) : data(d) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}

// Buffered content: a value whose objects keep their members as read.
struct Content {
  Value value;
};

// Parses one JSON document into a parsed value (objects sorted by key, later member winning).
// Fails with the syntax descriptions, with line and column.
[[nodiscard]] Expected<Value> parse_value(std::string_view text);
// Parses one JSON document into buffered content (members in the order read, repeats kept).
[[nodiscard]] Expected<Content> parse_content(std::string_view text);

enum class Layout : std::uint8_t {
  Compact,       // no whitespace at all
  Pretty,        // two-space indent, ": ", "[]" and "{}" for empty containers
  PrettySorted,  // pretty, with every object's keys in ascending byte order (records too)
};

// Writes a value; objects in their stored order (byte order for a parsed value) unless sorted.
[[nodiscard]] std::string write_value(const Value& value, Layout layout = Layout::Compact);

}  // namespace quor_core::json

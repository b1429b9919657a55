// Records declared, not hand-coded: a plain struct and one field table, from which the JSON layer
// reads the record from text, from a parsed value or from buffered content, and writes it compact,
// pretty, or pretty with keys sorted. Every error text comes from here, never from a record.
//
// A worked example. The header of the record's module says only that the types have a JSON form:
//
//   #include "quor-core/json/fwd.hpp"
//   namespace quor_core::delivery {
//   enum class Outcome : std::uint8_t { Pass, Fail, Warn, NotChecked };
//   QUOR_JSON_ENUM(Outcome);
//   struct Span { SpanKind kind{}; double start_secs = 0; double end_secs = 0; std::string worst; };
//   QUOR_JSON_RECORD(Span);
//   struct RuleResult {
//     Outcome outcome{};
//     std::optional<std::string> track;          // optional: null or missing is none
//     Severity severity = Severity::MustPass;    // the struct's initialiser is the default
//     std::vector<Span> spans;
//   };
//   QUOR_JSON_RECORD(RuleResult);
//   }
//
// Its source holds the tables (include "quor-core/json/record.hpp" there only):
//
//   const json::Enum& json_enum(const Outcome*) {
//     static const json::Enum e("Outcome", {"pass", "fail", "warn", "notChecked"});
//     return e;
//   }
//   const json::Table& json_table(const RuleResult*) {
//     static const json::Record<RuleResult> t = json::record<RuleResult>("RuleResult")
//         .field<&RuleResult::outcome>("outcome")
//         .field<&RuleResult::track>("track")                      // written as null when none
//         .field<&RuleResult::severity>("severity").defaulted()   // missing: keeps "mustPass"
//         .field<&RuleResult::spans>("spans").defaulted().omit_when_empty();
//     return t;
//   }
//
// and callers read and write it:
//
//   json::Expected<RuleResult> r = json::read_text<RuleResult>(text);      // errors with position
//   json::Expected<RuleResult> a = json::read_value<RuleResult>(args);     // a parsed value
//   json::Expected<std::string> s = json::write(result, json::Layout::Pretty);
//   Result<RuleResult> f = json::read_result<RuleResult>(text);   // failures as a QuorError
//
// What a field's C++ type gives: std::string (text), std::filesystem::path (path), bool, the integer
// types (u8 ... u64, i8 ... i64), float (written as a 32-bit value), double, std::optional<X>,
// std::vector<X>, std::map / std::unordered_map keyed by text or by an enumeration, std::pair and
// std::tuple (arrays of fixed size), std::monostate (null only), enumerations with a json_enum table, records
// with a json_table, and std::variant with a json_tagged table (an object tagged by a key). Per field:
//   .defaulted() / .defaults_to(v)           missing (object or array form) keeps / takes a default
//   .array_defaulted() / .array_defaults_to(v) / .array_required()   the array form differs
//   .required()                               an optional field that must be present
//   .alias("other")                           a further key accepted on reading
//   .omit_when_absent() / _empty() / _false() / _zero()   left out on writing
//   .flatten()                                a record whose keys stand beside the enclosing ones
//   .with<Custom>()                           a hand-written reader and writer (see HexBytes)
// Per record: .check(fn) runs after a successful read (a post-read rule such as "the first of
// these absent fails as a missing field", see first_missing); .no_array_form().
//
// Missing keys: a plain field is required; a std::optional field is absent when its key is missing
// from an object, but required in the array form unless .array_defaulted() says otherwise.
//
// Tagged variants (`using Target = std::variant<ToFile, ToFolder, Stay>;` with QUOR_JSON_TAGGED):
//
//   const json::Tagged& json_tagged(const Target*) {
//     static const auto t = json::tagged<Target>("Target", "kind")   // .adjacent("field") for the
//         .variant<ToFile>("file").variant<ToFolder>("folder")        // value under its own key
//         .variant<Stay>("stay");                                     // empty struct: the tag alone
//     return t;
//   }
//
// The macro and the table functions go in the record's own namespace (they are found by
// argument-dependent lookup). A type whose whole reading no table can say specialises
// json::Codec<T> with the three static functions that .with<>() takes; every field, list and map
// holding a T then uses it.
#pragma once

#include <bitset>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quor-core/json/error.hpp"
#include "quor-core/json/fwd.hpp"
#include "quor-core/json/reader.hpp"
#include "quor-core/json/value.hpp"
#include "quor-core/json/writer.hpp"

namespace quor_core::json {

inline constexpr std::size_t kMaxFields = 128;

// Which keys a record read met, for post-read checks.
class Presence {
 public:
  Presence(const Table& table, const std::bitset<kMaxFields>& seen, bool array_form)
      : table_(&table), seen_(&seen), array_form_(array_form) {}
  // True when the field with this key was given (in the array form: its element was there).
  [[nodiscard]] bool has(std::string_view key) const;
  [[nodiscard]] bool array_form() const noexcept { return array_form_; }

 private:
  const Table* table_;
  const std::bitset<kMaxFields>* seen_;
  bool array_form_;
};

// "missing field `{}`" for the first of `keys` that the read did not meet; empty when all were
// met. Meant for post-read checks.
[[nodiscard]] std::string first_missing(const Presence& presence,
                                        std::initializer_list<std::string_view> keys);

enum class Missing : std::uint8_t { Required, Keep, Set };

// One field of a record table, with its type erased.
struct FieldSpec {
  std::string_view key;
  std::vector<std::string_view> aliases;
  void (*write)(const void* record, Writer& w) = nullptr;
  bool (*read_text)(void* record, TextReader& r) = nullptr;
  bool (*read_value)(void* record, const Value& v, ValueReader& r) = nullptr;
  bool (*omit)(const void* record) = nullptr;  // nullptr: always written
  Missing object_missing = Missing::Required;
  Missing array_missing = Missing::Required;
  std::function<void(void*)> object_default;
  std::function<void(void*)> array_default;
  // A flattened record: its table and where it sits in the enclosing one.
  const Table* flat = nullptr;
  void* (*member)(void* record) = nullptr;
};

// A record's table with its type erased; what the engine reads and writes by.
class Table {
 public:
  explicit Table(std::string_view name) : name_(name) {}
  [[nodiscard]] std::string_view name() const noexcept { return name_; }
  [[nodiscard]] const std::vector<FieldSpec>& fields() const noexcept { return fields_; }
  // The index of the field a key names (aliases included), or -1.
  [[nodiscard]] int find(std::string_view key) const noexcept;
  [[nodiscard]] bool has_flatten() const noexcept { return has_flatten_; }
  [[nodiscard]] bool array_form() const noexcept { return array_form_; }
  [[nodiscard]] const std::function<std::string(void*, const Presence&)>& checker() const noexcept {
    return check_;
  }

 protected:
  std::string_view name_;
  std::vector<FieldSpec> fields_;
  bool has_flatten_ = false;
  bool array_form_ = true;
  std::function<std::string(void*, const Presence&)> check_;
};

// The words of an enumeration without data; values 0, 1, 2 ... in declaration order.
class Enum {
 public:
  Enum(std::string_view name, std::initializer_list<std::string_view> names) : name_(name), names_(names) {}
  // A further spelling accepted on reading for the value with this index.
  Enum& alias(std::string_view spelling, int index) {
    aliases_.emplace_back(spelling, index);
    return *this;
  }
  // Any spelling that is none of the names reads as the value with this index.
  Enum& other(int index) {
    other_ = index;
    return *this;
  }
  // Read from buffered content, an unsigned integer below the count is taken as the index.
  Enum& index_in_content() {
    index_in_content_ = true;
    return *this;
  }
  [[nodiscard]] std::string_view name() const noexcept { return name_; }
  [[nodiscard]] const std::vector<std::string_view>& names() const noexcept { return names_; }
  [[nodiscard]] int find(std::string_view spelling) const noexcept;
  // "unknown variant `{}`, expected {}" for a spelling that is none of the names.
  [[nodiscard]] std::string unknown(std::string_view spelling) const;
  [[nodiscard]] bool index_in_content_allowed() const noexcept { return index_in_content_; }

 private:
  std::string_view name_;
  std::vector<std::string_view> names_;
  std::vector<std::pair<std::string_view, int>> aliases_;
  bool index_in_content_ = false;
  int other_ = -1;
};

// The alternatives of a std::variant, written as one object whose tag key names the alternative.
// Internally tagged (the default): each alternative is a record whose fields stand beside the tag,
// the tag written first. Adjacently tagged (.adjacent("content")): the alternative's value stands
// under the content key, left out for an empty type. The tag may stand anywhere when read.
class Tagged {
 public:
  struct Alternative {
    std::string_view spelling;
    const Table* table;  // the internally tagged form
    void* (*emplace)(void* variant);
    const void* (*get)(const void* variant);
    bool unit = false;  // an empty type: the adjacent form writes the tag alone
    void (*write_data)(const void* variant, Writer& w) = nullptr;
    bool (*read_data)(void* variant, const Value& v, ValueReader& r) = nullptr;
  };
  [[nodiscard]] std::string_view name() const noexcept { return name_; }
  [[nodiscard]] std::string_view tag() const noexcept { return tag_; }
  // The content key of the adjacent form; empty for the internal form.
  [[nodiscard]] std::string_view content() const noexcept { return content_; }
  [[nodiscard]] const std::vector<Alternative>& alternatives() const noexcept { return alternatives_; }

 protected:
  Tagged(std::string_view name, std::string_view tag) : name_(name), tag_(tag) {}
  std::string_view name_;
  std::string_view tag_;
  std::string_view content_;
  std::vector<Alternative> alternatives_;
};

namespace internal {
bool read_record(const Table& t, void* record, TextReader& r);
bool read_record(const Table& t, void* record, const Value& v, ValueReader& r);
void write_record(const Table& t, const void* record, Writer& w);
bool read_enum(const Enum& e, int& index, TextReader& r);
bool read_enum(const Enum& e, int& index, const Value& v, ValueReader& r);
bool read_tagged(const Tagged& t, void* variant, TextReader& r);
bool read_tagged(const Tagged& t, void* variant, const Value& v, ValueReader& r);
void write_tagged(const Tagged& t, std::size_t index, const void* variant, Writer& w);
bool integer_from(const Number& n, std::int64_t min, std::uint64_t max, std::string_view name,
                  std::uint64_t& out, std::string& error);
bool number_from(const Value& v, Number& n) noexcept;
template <class V>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};
template <class V>
struct member_type;
template <class C, class V>
struct member_type<V C::*> {
  using Class = C;
  using Type = V;
};
}  // namespace internal

// ---- what each C++ type reads and writes as ----

template <class V, class Enable = void>
struct Codec;

template <class T>
concept RecordType = requires(const T* p) {
  { json_table(p) } -> std::convertible_to<const Table&>;
};
template <class T>
concept EnumType = std::is_enum_v<T> && requires(const T* p) {
  { json_enum(p) } -> std::convertible_to<const Enum&>;
};
template <class T>
concept TaggedType = requires(const T* p) {
  { json_tagged(p) } -> std::convertible_to<const Tagged&>;
};

template <>
struct Codec<bool> {
  static void write(const bool& v, Writer& w) { w.boolean(v); }
  static bool read(bool& v, TextReader& r) {
    const int c = r.peek();
    if (c == 't') {
      r.bump();
      v = true;
      return r.ident("rue");
    }
    if (c == 'f') {
      r.bump();
      v = false;
      return r.ident("alse");
    }
    return r.fail_invalid_type("a boolean");
  }
  static bool read(bool& v, const Value& in, ValueReader& r) {
    if (const bool* b = std::get_if<bool>(&in.data)) {
      v = *b;
      return true;
    }
    return r.fail_invalid_type(in, "a boolean");
  }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
  static constexpr std::string_view name() {
    if constexpr (std::is_signed_v<I>) {
      if constexpr (sizeof(I) == 1) return "i8";
      if constexpr (sizeof(I) == 2) return "i16";
      if constexpr (sizeof(I) == 4) return "i32";
      if constexpr (sizeof(I) == 8) return "i64";
    } else {
      if constexpr (sizeof(I) == 1) return "u8";
      if constexpr (sizeof(I) == 2) return "u16";
      if constexpr (sizeof(I) == 4) return "u32";
      if constexpr (sizeof(I) == 8) return "u64";
    }
  }
  static void write(const I& v, Writer& w) {
    if constexpr (std::is_signed_v<I>)
      w.i64(v);
    else
      w.u64(v);
  }
  static bool take(I& v, const Number& n, std::string& error) {
    std::uint64_t bits = 0;
    if (!internal::integer_from(n, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name(), bits,
                                error))
      return false;
    v = static_cast<I>(bits);
    return true;
  }
  static bool read(I& v, TextReader& r) {
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.number(n)) return false;
      std::string error;
      return take(v, n, error) || r.fail_here(std::move(error));
    }
    return r.fail_invalid_type(name());
  }
  static bool read(I& v, const Value& in, ValueReader& r) {
    Number n;
    if (!internal::number_from(in, n)) return r.fail_invalid_type(in, name());
    std::string error;
    return take(v, n, error) || r.fail(std::move(error));
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> {
  static constexpr std::string_view name() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static void write(const F& v, Writer& w) {
    if constexpr (sizeof(F) == 4)
      w.f32(v);
    else
      w.f64(static_cast<double>(v));
  }
  static F take(const Number& n) {
    switch (n.kind) {
      case Number::Kind::U64: return static_cast<F>(n.u);
      case Number::Kind::I64: return static_cast<F>(n.i);
      case Number::Kind::F64: break;
    }
    return static_cast<F>(n.f);
  }
  static bool read(F& v, TextReader& r) {
    const int c = r.peek();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!r.number(n)) return false;
      v = take(n);
      return true;
    }
    return r.fail_invalid_type(name());
  }
  static bool read(F& v, const Value& in, ValueReader& r) {
    Number n;
    if (!internal::number_from(in, n)) return r.fail_invalid_type(in, name());
    v = take(n);
    return true;
  }
};

template <>
struct Codec<std::string> {
  static void write(const std::string& v, Writer& w) { w.string(v); }
  static bool read(std::string& v, TextReader& r) {
    if (r.peek() == '"') return r.string(v);
    return r.fail_invalid_type("a string");
  }
  static bool read(std::string& v, const Value& in, ValueReader& r) {
    if (const std::string* s = in.string()) {
      v = *s;
      return true;
    }
    return r.fail_invalid_type(in, "a string");
  }
};

template <>
struct Codec<std::filesystem::path> {
  static void write(const std::filesystem::path& v, Writer& w) { w.path_bytes(v.native()); }
  static bool read(std::filesystem::path& v, TextReader& r) {
    if (r.peek() != '"') return r.fail_invalid_type("path string");
    std::string_view s;
    if (!r.string(s)) return false;
    v = std::filesystem::path(s);
    return true;
  }
  static bool read(std::filesystem::path& v, const Value& in, ValueReader& r) {
    if (const std::string* s = in.string()) {
      v = std::filesystem::path(*s);
      return true;
    }
    return r.fail_invalid_type(in, "path string");
  }
};

template <class X>
struct Codec<std::optional<X>> {
  static void write(const std::optional<X>& v, Writer& w) {
    if (v)
      Codec<X>::write(*v, w);
    else
      w.null();
  }
  static bool read(std::optional<X>& v, TextReader& r) {
    if (r.peek() == 'n') {
      r.bump();
      v.reset();
      return r.ident("ull");
    }
    return Codec<X>::read(v.emplace(), r);
  }
  static bool read(std::optional<X>& v, const Value& in, ValueReader& r) {
    if (in.is_null()) {
      v.reset();
      return true;
    }
    return Codec<X>::read(v.emplace(), in, r);
  }
};

template <class X, class A>
struct Codec<std::vector<X, A>> {
  static void write(const std::vector<X, A>& v, Writer& w) {
    w.begin_array();
    for (const X& item : v) Codec<X>::write(item, w);
    w.end_array();
  }
  static bool read(std::vector<X, A>& v, TextReader& r) {
    if (r.peek() != '[') return r.fail_invalid_type("a sequence");
    if (!r.enter()) return false;
    r.bump();
    v.clear();
    bool first = true, more = false;
    for (;;) {
      if (!r.next_element(first, more)) return false;
      if (!more) break;
      if (!Codec<X>::read(v.emplace_back(), r)) return false;
    }
    r.bump();
    r.leave();
    return true;
  }
  static bool read(std::vector<X, A>& v, const Value& in, ValueReader& r) {
    const Value::Array* items = in.array();
    if (!items) return r.fail_invalid_type(in, "a sequence");
    v.clear();
    v.reserve(items->size());
    for (const Value& item : *items)
      if (!Codec<X>::read(v.emplace_back(), item, r)) return false;
    return true;
  }
};

// Map keys: text as it is, enumerations by their words.
template <class K>
struct KeyCodec;
template <>
struct KeyCodec<std::string> {
  static std::string_view write(const std::string& k) { return k; }
  static bool take(std::string& k, std::string_view text, std::string&) {
    k.assign(text);
    return true;
  }
};
template <EnumType K>
struct KeyCodec<K> {
  static std::string_view write(const K& k) {
    return json_enum(static_cast<const K*>(nullptr)).names()[static_cast<std::size_t>(k)];
  }
  static bool take(K& k, std::string_view text, std::string& error) {
    const Enum& e = json_enum(static_cast<const K*>(nullptr));
    const int i = e.find(text);
    if (i < 0) {
      error = e.unknown(text);
      return false;
    }
    k = static_cast<K>(i);
    return true;
  }
};

template <class M, class K = typename M::key_type, class X = typename M::mapped_type>
struct MapCodec {
  static void write(const M& v, Writer& w) {
    w.begin_object();
    // A std::map keyed by text is in byte order already; enumeration keys and hash maps are not.
    if constexpr (!std::is_same_v<M, std::map<std::string, X>>) {
      if (w.sorted()) {
        std::vector<std::pair<std::string_view, const X*>> order;
        for (const auto& [k, x] : v) order.emplace_back(KeyCodec<K>::write(k), &x);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [k, x] : order) {
          w.key(k);
          Codec<X>::write(*x, w);
        }
        w.end_object();
        return;
      }
    }
    for (const auto& [k, x] : v) {
      w.key(KeyCodec<K>::write(k));
      Codec<X>::write(x, w);
    }
    w.end_object();
  }
  static bool read(M& v, TextReader& r) {
    if (r.peek() != '{') return r.fail_invalid_type("a map");
    if (!r.enter()) return false;
    r.bump();
    v.clear();
    bool first = true, more = false;
    for (;;) {
      if (!r.next_key(first, more)) return false;
      if (!more) break;
      std::string_view text;
      if (!r.string(text)) return false;
      K key{};
      std::string error;
      if (!KeyCodec<K>::take(key, text, error)) return r.fail_here(std::move(error));
      if (!r.colon()) return false;
      X item{};
      if (!Codec<X>::read(item, r)) return false;
      v.insert_or_assign(std::move(key), std::move(item));
    }
    r.bump();
    r.leave();
    return true;
  }
  static bool read(M& v, const Value& in, ValueReader& r) {
    const Value::Object* members = in.object();
    if (!members) return r.fail_invalid_type(in, "a map");
    v.clear();
    for (const Member& m : *members) {
      K key{};
      std::string error;
      if (!KeyCodec<K>::take(key, m.key, error)) return r.fail(std::move(error));
      X item{};
      if (!Codec<X>::read(item, m.value, r)) return false;
      v.insert_or_assign(std::move(key), std::move(item));
    }
    return true;
  }
};

template <class K, class X, class C, class A>
struct Codec<std::map<K, X, C, A>> : MapCodec<std::map<K, X, C, A>> {};
template <class K, class X, class H, class E, class A>
struct Codec<std::unordered_map<K, X, H, E, A>> : MapCodec<std::unordered_map<K, X, H, E, A>> {};

namespace internal {
bool tuple_short(TextReader& r, std::size_t found, std::size_t size);
bool tuple_size(const Value::Array& items, std::size_t size, ValueReader& r);
}  // namespace internal

// A fixed group (std::pair, std::tuple): an array of exactly that many elements.
template <class G, std::size_t N>
struct GroupCodec {
  static constexpr char kExpected[] = {'a',
                                       ' ',
                                       't',
                                       'u',
                                       'p',
                                       'l',
                                       'e',
                                       ' ',
                                       'o',
                                       'f',
                                       ' ',
                                       's',
                                       'i',
                                       'z',
                                       'e',
                                       ' ',
                                       static_cast<char>('0' + N),
                                       '\0'};
  static void write(const G& v, Writer& w) {
    w.begin_array();
    std::apply([&w](const auto&... x) { (Codec<std::decay_t<decltype(x)>>::write(x, w), ...); }, v);
    w.end_array();
  }
  static bool read(G& v, TextReader& r) {
    if (r.peek() != '[') return r.fail_invalid_type(kExpected);
    if (!r.enter()) return false;
    r.bump();
    bool first = true, more = false;
    std::size_t i = 0;
    auto one = [&](auto& x) {
      if (!r.next_element(first, more)) return false;
      if (!more) return internal::tuple_short(r, i, N);
      ++i;
      return Codec<std::decay_t<decltype(x)>>::read(x, r);
    };
    if (!std::apply([&one](auto&... x) { return (one(x) && ...); }, v)) return false;
    if (!r.end_array()) return false;
    r.leave();
    return true;
  }
  static bool read(G& v, const Value& in, ValueReader& r) {
    const Value::Array* items = in.array();
    if (!items) return r.fail_invalid_type(in, kExpected);
    if (!internal::tuple_size(*items, N, r)) return false;
    std::size_t i = 0;
    return std::apply(
        [&](auto&... x) { return (Codec<std::decay_t<decltype(x)>>::read(x, (*items)[i++], r) && ...); }, v);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> : GroupCodec<std::pair<A, B>, 2> {};
template <class... X>
struct Codec<std::tuple<X...>> : GroupCodec<std::tuple<X...>, sizeof...(X)> {};

// A value that may only be null.
template <>
struct Codec<std::monostate> {
  static void write(const std::monostate&, Writer& w) { w.null(); }
  static bool read(std::monostate&, TextReader& r) {
    if (r.peek() != 'n') return r.fail_invalid_type("unit");
    r.bump();
    return r.ident("ull");
  }
  static bool read(std::monostate&, const Value& in, ValueReader& r) {
    return in.is_null() || r.fail_invalid_type(in, "unit");
  }
};

template <RecordType T>
struct Codec<T> {
  static const Table& table() { return json_table(static_cast<const T*>(nullptr)); }
  static void write(const T& v, Writer& w) { internal::write_record(table(), &v, w); }
  static bool read(T& v, TextReader& r) { return internal::read_record(table(), &v, r); }
  static bool read(T& v, const Value& in, ValueReader& r) {
    return internal::read_record(table(), &v, in, r);
  }
};

template <EnumType E>
struct Codec<E> {
  static const Enum& table() { return json_enum(static_cast<const E*>(nullptr)); }
  static void write(const E& v, Writer& w) { w.string(table().names()[static_cast<std::size_t>(v)]); }
  static bool read(E& v, TextReader& r) {
    int i = 0;
    if (!internal::read_enum(table(), i, r)) return false;
    v = static_cast<E>(i);
    return true;
  }
  static bool read(E& v, const Value& in, ValueReader& r) {
    int i = 0;
    if (!internal::read_enum(table(), i, in, r)) return false;
    v = static_cast<E>(i);
    return true;
  }
};

template <TaggedType V>
struct Codec<V> {
  static const Tagged& table() { return json_tagged(static_cast<const V*>(nullptr)); }
  static void write(const V& v, Writer& w) { internal::write_tagged(table(), v.index(), &v, w); }
  static bool read(V& v, TextReader& r) { return internal::read_tagged(table(), &v, r); }
  static bool read(V& v, const Value& in, ValueReader& r) {
    return internal::read_tagged(table(), &v, in, r);
  }
};

// A byte list as one string of lowercase hex digit pairs; for std::vector<std::uint8_t> fields
// through .with<HexBytes>().
struct HexBytes {
  static void write(const std::vector<std::uint8_t>& v, Writer& w);
  static bool read(std::vector<std::uint8_t>& v, TextReader& r);
  static bool read(std::vector<std::uint8_t>& v, const Value& in, ValueReader& r);
};
// The hex text of bytes ("00ab0f"), and bytes from hex text: pairs that are not two hex digits are
// skipped, an odd last character ignored; never fails.
[[nodiscard]] std::string hex_from_bytes(const std::vector<std::uint8_t>& bytes);
[[nodiscard]] std::vector<std::uint8_t> bytes_from_hex(std::string_view text);

// ---- declaring records ----

template <class T>
class Record;

template <class T, auto M>
class FieldBuilder {
  using V = typename internal::member_type<decltype(M)>::Type;
  static_assert(std::is_same_v<typename internal::member_type<decltype(M)>::Class, T>,
                "the member must belong to the record");

 public:
  explicit FieldBuilder(Record<T>& record) : record_(&record) {}

  template <auto M2>
  FieldBuilder<T, M2> field(std::string_view key) {
    return record_->template field<M2>(key);
  }
  // Missing from an object or an array: keeps what the struct initialises the member to.
  FieldBuilder& defaulted() {
    spec().object_missing = Missing::Keep;
    spec().array_missing = Missing::Keep;
    return *this;
  }
  // Missing from an object or an array: takes `value`.
  FieldBuilder& defaults_to(V value) {
    spec().object_missing = Missing::Set;
    spec().array_missing = Missing::Set;
    spec().object_default = setter(value);
    spec().array_default = setter(std::move(value));
    return *this;
  }
  FieldBuilder& array_defaulted() {
    spec().array_missing = Missing::Keep;
    return *this;
  }
  FieldBuilder& array_defaults_to(V value) {
    spec().array_missing = Missing::Set;
    spec().array_default = setter(std::move(value));
    return *this;
  }
  FieldBuilder& array_required() {
    spec().array_missing = Missing::Required;
    return *this;
  }
  // Missing from an object fails, even for an optional field.
  FieldBuilder& required() {
    spec().object_missing = Missing::Required;
    return *this;
  }
  FieldBuilder& alias(std::string_view key) {
    spec().aliases.push_back(key);
    return *this;
  }
  FieldBuilder& omit_when_absent() {
    spec().omit = [](const void* r) { return !(static_cast<const T*>(r)->*M).has_value(); };
    return *this;
  }
  FieldBuilder& omit_when_empty() {
    spec().omit = [](const void* r) { return (static_cast<const T*>(r)->*M).empty(); };
    return *this;
  }
  FieldBuilder& omit_when_false() {
    spec().omit = [](const void* r) { return !(static_cast<const T*>(r)->*M); };
    return *this;
  }
  FieldBuilder& omit_when_zero() {
    spec().omit = [](const void* r) { return (static_cast<const T*>(r)->*M) == V{}; };
    return *this;
  }
  // A custom reader and writer for this field: a type with static write(const V&, Writer&),
  // read(V&, TextReader&) and read(V&, const Value&, ValueReader&).
  template <class C>
  FieldBuilder& with() {
    spec().write = [](const void* r, Writer& w) { C::write(static_cast<const T*>(r)->*M, w); };
    spec().read_text = [](void* r, TextReader& rd) { return C::read(static_cast<T*>(r)->*M, rd); };
    spec().read_value = [](void* r, const Value& v, ValueReader& rd) {
      return C::read(static_cast<T*>(r)->*M, v, rd);
    };
    return *this;
  }
  // The member is a record whose keys stand in the enclosing object. The enclosing record is then
  // read from an object only.
  FieldBuilder& flatten() {
    static_assert(RecordType<V>, "only a record can be flattened");
    spec().flat = &json_table(static_cast<const V*>(nullptr));
    spec().member = [](void* r) -> void* { return &(static_cast<T*>(r)->*M); };
    spec().object_missing = Missing::Keep;
    spec().array_missing = Missing::Keep;
    record_->has_flatten_ = true;
    record_->array_form_ = false;
    return *this;
  }
  FieldBuilder& check(std::string (*fn)(T&, const Presence&)) {
    record_->check(fn);
    return *this;
  }
  FieldBuilder& no_array_form() {
    record_->no_array_form();
    return *this;
  }
  operator const Record<T>&() const { return *record_; }  // NOLINT: ends the chain

 private:
  FieldSpec& spec() { return record_->fields_.back(); }
  static std::function<void(void*)> setter(V value) {
    return [value = std::move(value)](void* r) { static_cast<T*>(r)->*M = value; };
  }
  Record<T>* record_;
};

template <class T>
class Record : public Table {
 public:
  explicit Record(std::string_view name) : Table(name) {}

  template <auto M>
  FieldBuilder<T, M> field(std::string_view key) {
    using V = typename internal::member_type<decltype(M)>::Type;
    FieldSpec f;
    f.key = key;
    f.write = [](const void* r, Writer& w) { Codec<V>::write(static_cast<const T*>(r)->*M, w); };
    f.read_text = [](void* r, TextReader& rd) { return Codec<V>::read(static_cast<T*>(r)->*M, rd); };
    f.read_value = [](void* r, const Value& v, ValueReader& rd) {
      return Codec<V>::read(static_cast<T*>(r)->*M, v, rd);
    };
    if constexpr (internal::is_optional<V>::value) f.object_missing = Missing::Keep;
    assert(fields_.size() < kMaxFields && "a record has at most kMaxFields fields");
    fields_.push_back(std::move(f));
    return FieldBuilder<T, M>(*this);
  }
  // Runs after a read that met no error; a non-empty return is the read's error.
  Record& check(std::string (*fn)(T&, const Presence&)) {
    check_ = [fn](void* r, const Presence& p) { return fn(*static_cast<T*>(r), p); };
    return *this;
  }
  Record& no_array_form() {
    array_form_ = false;
    return *this;
  }

 private:
  template <class, auto>
  friend class FieldBuilder;
};

template <class T>
Record<T> record(std::string_view name) {
  return Record<T>(name);
}

template <class V>
class TaggedTable : public Tagged {
 public:
  TaggedTable(std::string_view name, std::string_view tag) : Tagged(name, tag) {}
  // The adjacent form, with the alternative's value under `key`; call before the alternatives.
  TaggedTable& adjacent(std::string_view key) {
    content_ = key;
    return *this;
  }
  // The next alternative of the variant (in order), with its spelling. In the internal form a
  // record (an empty struct without a table is the tag alone); in the adjacent form any type with
  // a Codec, or an empty struct.
  template <class A>
  TaggedTable& variant(std::string_view spelling) {
    Alternative a{spelling, nullptr,
                  [](void* v) -> void* { return &static_cast<V*>(v)->template emplace<A>(); },
                  [](const void* v) -> const void* { return std::get_if<A>(static_cast<const V*>(v)); }};
    if constexpr (RecordType<A>) a.table = &json_table(static_cast<const A*>(nullptr));
    a.unit = std::is_empty_v<A>;
    if constexpr (!std::is_empty_v<A>) {
      a.write_data = [](const void* v, Writer& w) {
        Codec<A>::write(*std::get_if<A>(static_cast<const V*>(v)), w);
      };
      a.read_data = [](void* v, const Value& in, ValueReader& r) {
        return Codec<A>::read(static_cast<V*>(v)->template emplace<A>(), in, r);
      };
    }
    alternatives_.push_back(a);
    return *this;
  }
};

template <class V>
TaggedTable<V> tagged(std::string_view name, std::string_view tag) {
  return TaggedTable<V>(name, tag);
}

// ---- reading and writing ----

// Reads a value of type T from one JSON document; errors carry the line and column.
template <class T>
[[nodiscard]] Expected<T> read_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (!Codec<T>::read(out, r) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

// Reads from a parsed value (a key repeated in the text it came from is no longer there).
template <class T>
[[nodiscard]] Expected<T> read_value(const Value& value) {
  ValueReader r(false);
  T out{};
  if (!Codec<T>::read(out, value, r)) return std::unexpected(r.take_error());
  return out;
}

// Reads from buffered content (members as read, repeats kept and refused for a record's keys).
template <class T>
[[nodiscard]] Expected<T> read_content(const Content& content) {
  ValueReader r(true);
  T out{};
  if (!Codec<T>::read(out, content.value, r)) return std::unexpected(r.take_error());
  return out;
}

// Appends a value to a writer (for custom writers of larger documents).
template <class T>
void write_to(Writer& w, const T& value) {
  Codec<T>::write(value, w);
}

// The whole text of a value; fails only on a path that is not valid UTF-8.
template <class T>
[[nodiscard]] Expected<std::string> write(const T& value, Layout layout = Layout::Compact) {
  Writer w(layout);
  Codec<T>::write(value, w);
  if (w.failed()) return std::unexpected(Error{w.error(), 0, 0});
  return std::move(w.text());
}

// `read_text` and `write` for the program's record files, with a failure as the engine's error
// (Internal, "{description} at line {} column {}"; see json_error_text).
template <class T>
[[nodiscard]] Result<T> read_result(std::string_view text) {
  auto out = read_text<T>(text);
  if (!out) return std::unexpected(json_error_text(std::move(out).error()));
  return std::move(*out);
}
template <class T>
[[nodiscard]] Result<std::string> write_result(const T& value, Layout layout = Layout::Compact) {
  auto out = write(value, layout);
  if (!out) return std::unexpected(json_error_text(std::move(out).error()));
  return std::move(*out);
}

// A value as a parsed value (its objects then in byte order of keys). It goes through the compact
// text, so a float holds what its text says (a 32-bit 0.1 becomes the 64-bit 0.1).
template <class T>
[[nodiscard]] Expected<Value> to_value(const T& value) {
  auto text = write(value);
  if (!text) return std::unexpected(std::move(text).error());
  return parse_value(*text);
}

}  // namespace quor_core::json

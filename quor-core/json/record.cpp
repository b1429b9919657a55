/*
 * Walks the type-erased tables to read records, enumerations and tagged variants from JSON text or
 * from a parsed value, and to write them back. Reading an object looks each key up in the table,
 * calls that field's reader and marks a bit; afterwards unmet fields get their defaults or fail,
 * and the record's check runs last on the filled record. Whatever needs a whole object in view
 * first, namely flattened records and tagged variants, is buffered from text into a value and
 * handed to the value overload. Writing goes straight through the table, or gathers entries and
 * sorts them when the writer wants sorted keys. Hex conversion for byte lists stands at the end.
 */
#include "quor-core/json/record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quor-core/base/text.hpp"

namespace quor_core::json {

int Table::find(std::string_view key) const noexcept {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& f = fields_[i];
    // A flattened field has no key of its own in the object, so its name must not match; its
    // members' keys are unknown here and reach it as leftovers.
    if (f.flat) continue;
    if (f.key == key) return static_cast<int>(i);
    // An alias gives the same index as the main key, so a key and its alias in one object count as
    // a repeat: with alias `b` on `a`, {"a":1,"b":2} fails as duplicate field `a`.
    for (const std::string_view a : f.aliases)
      if (a == key) return static_cast<int>(i);
  }
  return -1;
}

bool Presence::has(std::string_view key) const {
  // A key the table does not know gives false rather than an error, and so does a key inside a
  // flattened record, which has a table of its own. A field filled by its default also counts as
  // not given.
  const int i = table_->find(key);
  return i >= 0 && seen_->test(static_cast<std::size_t>(i));
}

std::string first_missing(const Presence& presence, std::initializer_list<std::string_view> keys) {
  // The order of `keys` decides which one is reported. Returned from a check, the text becomes the
  // read's error, and the empty string lets the read pass.
  for (const std::string_view k : keys)
    if (!presence.has(k)) return fmt::format("missing field `{}`", k);
  return {};
}

int Enum::find(std::string_view spelling) const noexcept {
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == spelling) return static_cast<int>(i);
  for (const auto& [a, i] : aliases_)
    if (a == spelling) return i;
  // Names are tried first, then aliases, and last the catch-all index. That is -1 unless other()
  // was called, so with a catch-all set the callers' "unknown variant" branches are not reached.
  return other_;
}

std::string Enum::unknown(std::string_view spelling) const {
  return fmt::format("unknown variant `{}`, expected {}", spelling, name_list(names_.data(), names_.size()));
}

namespace internal {
namespace {

std::string struct_expected(const Table& t) { return fmt::format("struct {}", t.name()); }

// Gives the fields a read did not meet their defaults; false with the error when one is required.
bool settle(const Table& t, void* record, const std::bitset<kMaxFields>& seen, std::size_t from, bool array,
            std::string& error) {
  const auto& fields = t.fields();
  for (std::size_t i = from; i < fields.size(); ++i) {
    // Array elements fill the fields from the front, so in the array form everything from `from`
    // on is missing and the bits need no look.
    if (!array && seen.test(i)) continue;
    const FieldSpec& f = fields[i];
    switch (array ? f.array_missing : f.object_missing) {
      // Keep leaves what the record held on entry, so the struct's initialisers serve as defaults
      // only if the caller passes a freshly made record.
      case Missing::Keep: break;
      case Missing::Set: (array ? f.array_default : f.object_default)(record); break;
      case Missing::Required:
        // The index of the first required field without an element equals the count of elements
        // read. Two elements for three required fields stop at i = 2: "invalid length 2, expected
        // struct X with 3 elements".
        if (array)
          error = fmt::format("invalid length {}, expected struct {} with {}", i, t.name(),
                              text::count(fields.size(), "element", "elements"));
        else
          error = fmt::format("missing field `{}`", f.key);
        return false;
    }
  }
  return true;
}

bool run_check(const Table& t, void* record, const std::bitset<kMaxFields>& seen, bool array,
               std::string& error) {
  if (!t.checker()) return true;
  error = t.checker()(record, Presence(t, seen, array));
  return error.empty();
}

std::string tagged_expected(const Tagged& t) {
  return fmt::format("{} tagged enum {}", t.content().empty() ? "internally" : "adjacently", t.name());
}

std::string duplicate(const FieldSpec& f) { return fmt::format("duplicate field `{}`", f.key); }

void write_members(const Table& t, const void* record, Writer& w) {
  for (const FieldSpec& f : t.fields()) {
    if (f.flat) {
      // The flattened record's members go into the object already open, with no braces of their
      // own. The const_cast serves the shared `member` signature, which just computes an address.
      write_members(*f.flat, f.member(const_cast<void*>(record)), w);
      continue;
    }
    if (f.omit && f.omit(record)) continue;
    w.key(f.key);
    f.write(record, w);
  }
}

struct Entry {
  std::string_view key;
  const FieldSpec* field;  // nullptr: the tag, whose value is `text`
  const void* record;
  std::string_view text;
};

void gather(const Table& t, const void* record, std::vector<Entry>& out) {
  for (const FieldSpec& f : t.fields()) {
    if (f.flat) {
      // Flattened members join the same list as the enclosing ones, so the later sort orders them
      // all together instead of record by record.
      gather(*f.flat, f.member(const_cast<void*>(record)), out);
      continue;
    }
    if (f.omit && f.omit(record)) continue;
    out.push_back(Entry{f.key, &f, record, {}});
  }
}

void write_entries(std::vector<Entry>& entries, Writer& w) {
  // Being stable, the sort keeps entries with equal keys in the order they were gathered, so a tag
  // pushed first stays ahead of a field of the same name.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (const Entry& e : entries) {
    w.key(e.key);
    if (e.field)
      e.field->write(e.record, w);
    else
      w.string(e.text);
  }
}

}  // namespace

bool integer_from(const Number& n, std::int64_t min, std::uint64_t max, std::string_view name,
                  std::uint64_t& out, std::string& error) {
  switch (n.kind) {
    case Number::Kind::U64:
      // A U64 is compared with `max` alone and an I64 with `min` alone, so I64 is expected to
      // carry negative numbers. For a u8, 300 exceeds 255 and -1 is below 0; both break out to the
      // "invalid value" error.
      if (n.u > max) break;
      out = n.u;
      return true;
    case Number::Kind::I64:
      if (n.i < min) break;
      // The sign survives as two's complement bits: -5 for an i8 becomes a large unsigned value
      // here, and the caller's cast back to the narrow type gives -5 again.
      out = static_cast<std::uint64_t>(n.i);
      return true;
    case Number::Kind::F64:
      // A number read as floating point is refused by its kind, whatever its value, so 3.0 does
      // not pass for an integer.
      error = fmt::format("invalid type: {}, expected {}", describe(n), name);
      return false;
  }
  error = fmt::format("invalid value: {}, expected {}", describe(n), name);
  return false;
}

bool number_from(const Value& v, Number& n) noexcept {
  switch (v.type()) {
    case Value::Type::U64:
      n = Number{.kind = Number::Kind::U64, .u = std::get<std::uint64_t>(v.data)};
      return true;
    case Value::Type::I64:
      n = Number{.kind = Number::Kind::I64, .i = std::get<std::int64_t>(v.data)};
      return true;
    case Value::Type::F64: n = Number{.kind = Number::Kind::F64, .f = std::get<double>(v.data)}; return true;
    default: return false;
  }
}

bool tuple_short(TextReader& r, std::size_t found, std::size_t size) {
  // Eating the closing bracket first makes fail_here place the error on that bracket instead of
  // before it.
  r.bump();
  r.leave();
  return r.fail_here(fmt::format("invalid length {}, expected a tuple of size {}", found, size));
}

bool tuple_size(const Value::Array& items, std::size_t size, ValueReader& r) {
  // The length is settled before any element is read, so a wrong size is reported ahead of a bad
  // element. Buffered content and parsed values word the "too long" case differently.
  if (items.size() < size)
    return r.fail(fmt::format("invalid length {}, expected a tuple of size {}", items.size(), size));
  if (items.size() > size) {
    if (r.content())
      return r.fail(fmt::format("invalid length {}, expected {} in sequence", items.size(),
                                text::count(size, "element", "elements")));
    return r.fail(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
  }
  return true;
}

bool read_record(const Table& t, void* record, TextReader& r) {
  const int c = r.peek();
  const auto& fields = t.fields();
  if (t.has_flatten()) {
    // The flattened records take what the enclosing one leaves: see the whole object first.
    if (c != '{') return r.fail_invalid_type(struct_expected(t));
    Value buffered;
    if (!r.value(buffered, true)) return false;
    ValueReader inner(true);
    // The text has been consumed by now, so the inner error keeps its message but gets the
    // position at the end of the object, not that of the faulty member.
    if (!read_record(t, record, buffered, inner)) return r.fail_here(inner.take_error().message);
    return true;
  }
  std::bitset<kMaxFields> seen;
  std::string error;
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    bool first = true, more = false;
    for (;;) {
      if (!r.next_key(first, more)) return false;
      if (!more) break;
      // The view is good until the next string is read, so the key is turned into an index at once
      // and later steps use the index.
      std::string_view key;
      if (!r.string(key)) return false;
      const int i = t.find(key);
      // The repeat is refused before its colon and value are read. The peek skips whitespace after
      // the key, so the error lands just before the next real byte.
      if (i >= 0 && seen.test(static_cast<std::size_t>(i))) {
        (void)r.peek();
        return r.fail_here(duplicate(fields[static_cast<std::size_t>(i)]));
      }
      if (!r.colon()) return false;
      if (i < 0) {
        // An unknown key is ignored, but its value must still be well-formed JSON.
        if (!r.skip_value()) return false;
        continue;
      }
      seen.set(static_cast<std::size_t>(i));
      if (!fields[static_cast<std::size_t>(i)].read_text(record, r)) return false;
    }
    r.bump();
    r.leave();
    // Defaults go in before the check so that it sees a complete record; the short-circuit also
    // keeps a missing-field error from being replaced by the check's.
    if (!settle(t, record, seen, 0, false, error) || !run_check(t, record, seen, false, error))
      return r.fail_here(std::move(error));
    return true;
  }
  if (c == '[' && t.array_form()) {
    if (!r.enter()) return false;
    r.bump();
    bool first = true, more = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!r.next_element(first, more)) return false;
      // The array ended early: elements 0 to i-1 were read, and settle starts at field i. A full
      // array leaves the loop instead and needs no defaults, but end_array must still find the
      // closing bracket.
      if (!more) {
        r.bump();
        r.leave();
        if (!settle(t, record, seen, i, true, error) || !run_check(t, record, seen, true, error))
          return r.fail_here(std::move(error));
        return true;
      }
      seen.set(i);
      if (!fields[i].read_text(record, r)) return false;
    }
    if (!r.end_array()) return false;
    r.leave();
    if (!run_check(t, record, seen, true, error)) return r.fail_here(std::move(error));
    return true;
  }
  return r.fail_invalid_type(struct_expected(t));
}

bool read_record(const Table& t, void* record, const Value& v, ValueReader& r) {
  const auto& fields = t.fields();
  std::bitset<kMaxFields> seen;
  std::string error;
  if (const Value::Object* members = v.object()) {
    Value::Object rest;
    for (const Member& m : *members) {
      const int i = t.find(m.key);
      if (i < 0) {
        // Leftovers are copied with any repeats among them, so a flattened record can refuse its
        // own duplicate keys.
        if (t.has_flatten()) rest.push_back(m);
        continue;
      }
      const auto index = static_cast<std::size_t>(i);
      if (seen.test(index)) return r.fail(duplicate(fields[index]));
      seen.set(index);
      if (!fields[index].read_value(record, m.value, r)) return false;
    }
    if (!settle(t, record, seen, 0, false, error)) return r.fail(std::move(error));
    if (t.has_flatten()) {
      const Value rest_value(std::move(rest));
      for (const FieldSpec& f : fields) {
        if (!f.flat) continue;
        ValueReader inner(true);
        // Each flattened record gets the full set of leftovers and ignores keys it does not know,
        // so two of them naming the same key both read it. Their own defaults and checks run here,
        // before the enclosing record's check.
        if (!read_record(*f.flat, f.member(record), rest_value, inner))
          return r.fail(inner.take_error().message);
      }
    }
    if (!run_check(t, record, seen, false, error)) return r.fail(std::move(error));
    return true;
  }
  if (const Value::Array* items = v.array(); items && t.array_form()) {
    // The shared part is read before the length is judged, so a bad early element is reported
    // ahead of surplus ones. With five elements and three fields, n is 3 and the length error
    // follows once those three have been read.
    const std::size_t n = std::min(items->size(), fields.size());
    for (std::size_t i = 0; i < n; ++i) {
      seen.set(i);
      if (!fields[i].read_value(record, (*items)[i], r)) return false;
    }
    if (items->size() < fields.size() && !settle(t, record, seen, n, true, error))
      return r.fail(std::move(error));
    if (items->size() > fields.size()) {
      if (r.content())
        return r.fail(fmt::format("invalid length {}, expected {} in sequence", items->size(),
                                  text::count(fields.size(), "element", "elements")));
      return r.fail(fmt::format("invalid length {}, expected fewer elements in array", items->size()));
    }
    if (!run_check(t, record, seen, true, error)) return r.fail(std::move(error));
    return true;
  }
  return r.fail_invalid_type(v, struct_expected(t));
}

void write_record(const Table& t, const void* record, Writer& w) {
  w.begin_object();
  if (w.sorted()) {
    std::vector<Entry> entries;
    gather(t, record, entries);
    write_entries(entries, w);
  } else {
    write_members(t, record, w);
  }
  w.end_object();
}

bool read_enum(const Enum& e, int& index, TextReader& r) {
  const int c = r.peek();
  if (c == '"') {
    std::string_view s;
    if (!r.string(s)) return false;
    index = e.find(s);
    return index >= 0 || r.fail_here(e.unknown(s));
  }
  // The object form is a single word with null as its value, such as {"pass": null}; a second
  // member is refused at the byte after null.
  if (c == '{') {
    if (!r.enter()) return false;
    r.bump();
    const int k = r.peek();
    if (k == -1) return r.fail_peek("EOF while parsing a value");
    if (k == '}') return r.fail_peek("expected value");
    if (k != '"') return r.fail_peek("key must be a string");
    std::string_view s;
    if (!r.string(s)) return false;
    index = e.find(s);
    if (index < 0) return r.fail_here(e.unknown(s));
    if (!r.colon()) return false;
    if (r.peek() == 'n') {
      r.bump();
      if (!r.ident("ull")) return false;
    } else {
      return r.fail_invalid_type("unit");
    }
    const int end = r.peek();
    if (end == '}') {
      r.bump();
      r.leave();
      return true;
    }
    if (end == -1) return r.fail_here("EOF while parsing an object");
    return r.fail_here("expected value");
  }
  if (c == -1) return r.fail_peek("EOF while parsing a value");
  return r.fail_peek("expected value");
}

bool read_enum(const Enum& e, int& index, const Value& v, ValueReader& r) {
  if (const std::string* s = v.string()) {
    index = e.find(*s);
    return index >= 0 || r.fail(e.unknown(*s));
  }
  if (const Value::Object* members = v.object()) {
    if (members->size() != 1) return r.fail("invalid value: map, expected map with a single key");
    const Member& m = members->front();
    index = e.find(m.key);
    if (index < 0) return r.fail(e.unknown(m.key));
    if (m.value.is_null()) return true;
    // Buffered content also lets an empty object stand for null here, which neither a parsed value
    // nor the text overload accepts.
    if (r.content() && m.value.object() && m.value.object()->empty()) return true;
    return r.fail_invalid_type(m.value, "unit");
  }
  if (r.content() && e.index_in_content_allowed()) {
    if (const std::uint64_t* n = std::get_if<std::uint64_t>(&v.data)) {
      // With four names, 3 is taken as the last index and 4 fails. A negative integer is not held
      // as unsigned, so it falls through to the type error below.
      if (*n < e.names().size()) {
        index = static_cast<int>(*n);
        return true;
      }
      return r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", *n,
                                e.names().size()));
    }
  }
  return r.fail_invalid_type(v, "string or map");
}

bool read_tagged(const Tagged& t, void* variant, TextReader& r) {
  if (r.peek() != '{') return r.fail_invalid_type(tagged_expected(t));
  // The tag may come after the members it governs, so the whole object is buffered before an
  // alternative is chosen.
  Value buffered;
  if (!r.value(buffered, true)) return false;
  ValueReader inner(true);
  if (!read_tagged(t, variant, buffered, inner)) return r.fail_here(inner.take_error().message);
  return true;
}

bool read_tagged(const Tagged& t, void* variant, const Value& v, ValueReader& r) {
  const Value::Object* members = v.object();
  if (!members) return r.fail_invalid_type(v, tagged_expected(t));
  const Value* tag = nullptr;
  for (const Member& m : *members) {
    if (m.key != t.tag()) continue;
    // The scan goes on after the first hit so that a second tag is refused instead of silently
    // ignored.
    if (tag) return r.fail(fmt::format("duplicate field `{}`", t.tag()));
    tag = &m.value;
  }
  if (!tag) return r.fail(fmt::format("missing field `{}`", t.tag()));
  const std::string* spelling = tag->string();
  if (!spelling) return r.fail_invalid_type(*tag, "variant identifier");
  const auto& alternatives = t.alternatives();
  for (const Tagged::Alternative& a : alternatives) {
    if (a.spelling != *spelling) continue;
    // The alternative is read by the rules of buffered content even when `r` stands for a parsed
    // value, so enumeration indices and length messages follow the content form.
    ValueReader inner(true);
    if (t.content().empty() && a.table) {
      // The record reads the entire object, tag included; the tag is skipped as an unknown key
      // unless the record has a field by that name. emplace builds a new alternative first, so
      // kept defaults are its initialisers, and a failed read still leaves the variant switched.
      if (!read_record(*a.table, a.emplace(variant), v, inner)) return r.fail(inner.take_error().message);
      return true;
    }
    // An empty type carries no data, so a content key beside its tag is neither required nor
    // looked at.
    if (a.unit || !a.read_data) {
      a.emplace(variant);
      return true;
    }
    const Value* data = nullptr;
    for (const Member& m : *members) {
      if (m.key != t.content()) continue;
      if (data) return r.fail(fmt::format("duplicate field `{}`", t.content()));
      data = &m.value;
    }
    if (!data) return r.fail(fmt::format("missing field `{}`", t.content()));
    if (!a.read_data(variant, *data, inner)) return r.fail(inner.take_error().message);
    return true;
  }
  std::vector<std::string_view> names;
  for (const Tagged::Alternative& a : alternatives) names.push_back(a.spelling);
  return r.fail(
      fmt::format("unknown variant `{}`, expected {}", *spelling, name_list(names.data(), names.size())));
}

void write_tagged(const Tagged& t, std::size_t index, const void* variant, Writer& w) {
  // `index` must be the variant's active index and the table must list alternatives in the
  // variant's order; otherwise the lookup by type yields null.
  const Tagged::Alternative& a = t.alternatives()[index];
  const void* record = a.get(variant);
  w.begin_object();
  if (!t.content().empty()) {
    // Two keys need no entry list, just one comparison. With tag `kind` and content `field`,
    // sorted output puts `field` first, while unsorted output starts with the tag.
    const bool content_first = w.sorted() && t.content() < t.tag();
    if (content_first && !a.unit) {
      w.key(t.content());
      a.write_data(variant, w);
    }
    w.key(t.tag());
    w.string(a.spelling);
    if (!content_first && !a.unit) {
      w.key(t.content());
      a.write_data(variant, w);
    }
    w.end_object();
    return;
  }
  if (w.sorted()) {
    std::vector<Entry> entries;
    // The tag takes part in the sort as an entry without a field, which write_entries writes as
    // plain text.
    entries.push_back(Entry{t.tag(), nullptr, nullptr, a.spelling});
    if (a.table) gather(*a.table, record, entries);
    write_entries(entries, w);
  } else {
    w.key(t.tag());
    w.string(a.spelling);
    if (a.table) write_members(*a.table, record, w);
  }
  w.end_object();
}

}  // namespace internal

std::string hex_from_bytes(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high half comes first: 171 gives 171 >> 4 = 10, `a`, then 171 & 15 = 11, `b`.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> bytes_from_hex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  // Comparing i + 1 with the size avoids subtracting from an unsigned zero on empty text. Pairs
  // keep to even offsets even after a skip, so "1gab" drops "1g" and yields the single byte 171.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = digit(text[i]);
    const int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) continue;  // a pair that is not two hex digits is skipped
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

void HexBytes::write(const std::vector<std::uint8_t>& v, Writer& w) { w.string(hex_from_bytes(v)); }

bool HexBytes::read(std::vector<std::uint8_t>& v, TextReader& r) {
  if (r.peek() != '"') return r.fail_invalid_type("a string");
  std::string_view s;
  if (!r.string(s)) return false;
  // The old bytes are replaced, not appended to, and the view is converted before another string
  // read can invalidate it.
  v = bytes_from_hex(s);
  return true;
}

bool HexBytes::read(std::vector<std::uint8_t>& v, const Value& in, ValueReader& r) {
  const std::string* s = in.string();
  if (!s) return r.fail_invalid_type(in, "a string");
  v = bytes_from_hex(*s);
  return true;
}

}  // namespace quor_core::json

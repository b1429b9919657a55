// The array form of a record variant tagged by a key: [tag, the variant's values...]. The JSON
// layer reads tagged variants from objects only; the organise mode and the metadata write target
// also come as arrays, so their codecs read arrays here and hand objects to the layer.
#pragma once

#include <fmt/format.h>

#include "quor-core/json/record.hpp"

namespace quor_core::json {

// Reads `in` as an object (the layer's tagged reading) or as an array whose first element names
// the variant and whose other elements are that variant's values in key order.
template <TaggedType V>
bool read_tagged_or_array(V& v, const Value& in, ValueReader& r) {
  const Tagged& t = json_tagged(static_cast<const V*>(nullptr));
  const Value::Array* items = in.array();
  if (!items) return internal::read_tagged(t, &v, in, r);
  if (items->empty()) return r.fail(fmt::format("missing field `{}`", t.tag()));
  const std::string* spelling = (*items)[0].string();
  if (!spelling) return r.fail_invalid_type((*items)[0], "variant identifier");
  for (const Tagged::Alternative& a : t.alternatives()) {
    if (a.spelling != *spelling) continue;
    const Value rest(Value::Array(items->begin() + 1, items->end()));
    return internal::read_record(*a.table, a.emplace(&v), rest, r);
  }
  std::vector<std::string_view> names;
  for (const Tagged::Alternative& a : t.alternatives()) names.push_back(a.spelling);
  return r.fail(
      fmt::format("unknown variant `{}`, expected {}", *spelling, name_list(names.data(), names.size())));
}

// The same from text: the value is read whole first.
template <TaggedType V>
bool read_tagged_or_array(V& v, TextReader& r) {
  Value tree;
  if (!r.value(tree, true)) return false;
  ValueReader inner(true);
  return read_tagged_or_array(v, tree, inner) || r.fail_here(inner.take_error().message);
}

}  // namespace quor_core::json

// Defines the three functions of a codec declared with QUOR_JSON_CODEC(Type) for a tagged variant
// that is written as an object and read from an object or an array. Use it at file scope.
#define QUOR_JSON_TAGGED_OR_ARRAY_CODEC(Type)                                                   \
  void quor_core::json::Codec<Type, void>::write(const Type& v, ::quor_core::json::Writer& w) { \
    ::quor_core::json::internal::write_tagged(json_tagged(&v), v.index(), &v, w);               \
  }                                                                                             \
  bool quor_core::json::Codec<Type, void>::read(Type& v, ::quor_core::json::TextReader& r) {    \
    return ::quor_core::json::read_tagged_or_array(v, r);                                       \
  }                                                                                             \
  bool quor_core::json::Codec<Type, void>::read(Type& v, const ::quor_core::json::Value& in,    \
                                                ::quor_core::json::ValueReader& r) {            \
    return ::quor_core::json::read_tagged_or_array(v, in, r);                                   \
  }

/*
 * Turns JSON objects into a sorted map of values and back. Both readers store with
 * insert_or_assign, so the later of two equal keys wins at the top level. For the levels below,
 * the parsed-value reader runs settle on buffered content. The two free functions wrap a reader
 * and hand its failure back as an error.
 */
#include "quor-core/model/value_map.hpp"

#include <algorithm>
#include <utility>

#include "quor-core/json/reader.hpp"
#include "quor-core/json/writer.hpp"

namespace quor_core::model {
namespace {

// Buffered content keeps members as read, repeats included; a stored value has the parsed form:
// one member per key (the later one), in byte order of keys.
void settle(json::Value& value) {
  if (json::Value::Array* items = std::get_if<json::Value::Array>(&value.data)) {
    for (json::Value& item : *items) settle(item);
    return;
  }
  json::Value::Object* members = value.object();
  if (!members) return;
  // The sort must be stable: repeats of a key stay in reading order, so the last one read
  // overwrites the others below, and k:1, k:2 ends as k:2.
  std::stable_sort(members->begin(), members->end(),
                   [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
  json::Value::Object kept;
  kept.reserve(members->size());
  for (json::Member& m : *members) {
    if (!kept.empty() && kept.back().key == m.key)
      kept.back() = std::move(m);
    else
      kept.push_back(std::move(m));
  }
  // Nested values are settled after the repeats are gone, so no work goes into values that are
  // dropped.
  for (json::Member& m : kept) settle(m.value);
  *members = std::move(kept);
}

}  // namespace

void ValueMapForm::write(const ValueMap& map, json::Writer& w) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

bool ValueMapForm::read(ValueMap& map, json::TextReader& r) {
  if (r.peek() != '{') return r.fail_invalid_type("a map");
  if (!r.enter()) return false;
  r.bump();
  // Cleared once the input is known to be an object; a failure further on leaves the members read
  // so far in the map.
  map.clear();
  bool first = true, more = false;
  for (;;) {
    if (!r.next_key(first, more)) return false;
    if (!more) break;
    std::string key;
    if (!r.string(key) || !r.colon()) return false;
    json::Value item;
    if (!r.value(item, false)) return false;
    map.insert_or_assign(std::move(key), std::move(item));
  }
  r.bump();
  r.leave();
  return true;
}

bool ValueMapForm::read(ValueMap& map, const json::Value& in, json::ValueReader& r) {
  const json::Value::Object* members = in.object();
  if (!members) return r.fail_invalid_type(in, "a map");
  map.clear();
  for (const json::Member& m : *members) {
    // Settling changes the value in place, so it works on a copy and the const input stays as it
    // was.
    json::Value item = m.value;
    if (r.content()) settle(item);
    map.insert_or_assign(m.key, std::move(item));
  }
  return true;
}

json::Expected<ValueMap> value_map_from_text(std::string_view text) {
  json::TextReader r(text);
  ValueMap out;
  // finish refuses text left after the closing brace, such as the x in {"a": 1} x.
  if (!ValueMapForm::read(out, r) || !r.finish()) return std::unexpected(r.take_error());
  return out;
}

json::Expected<ValueMap> value_map_from_value(const json::Value& value) {
  json::ValueReader r(false);
  ValueMap out;
  if (!ValueMapForm::read(out, value, r)) return std::unexpected(r.take_error());
  return out;
}

}  // namespace quor_core::model

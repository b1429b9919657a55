// Text keys to JSON values kept as they are: choices the interface stores with the back end and
// takes back without the back end ever looking inside (a project's clean-up choices). Each value
// is held as a parsed value, so its objects keep one member per key, in byte order of keys.
//
//   json::Expected<ValueMap> clean = value_map_from_text(R"({"g1": {"keep": [1, 2]}})");
//   // a record's field of this type is read and written the same way: .field<&Project::clean>("clean")
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "quor-core/json/value.hpp"

namespace quor_core::json {
class Writer;
class TextReader;
class ValueReader;
template <class V, class Enable>
struct Codec;
}  // namespace quor_core::json

namespace quor_core::model {

using ValueMap = std::map<std::string, json::Value>;

// The map's reading and writing, also for a field or a list holding one. It must be an object ("invalid type:
// ..., expected a map" otherwise); a key given twice keeps its later value.
struct ValueMapForm {
  static void write(const ValueMap& map, json::Writer& w);
  static bool read(ValueMap& map, json::TextReader& r);
  static bool read(ValueMap& map, const json::Value& in, json::ValueReader& r);
};

// The map from one JSON document; errors carry the line and column.
[[nodiscard]] json::Expected<ValueMap> value_map_from_text(std::string_view text);
// The map from a parsed value (a command's argument).
[[nodiscard]] json::Expected<ValueMap> value_map_from_value(const json::Value& value);

}  // namespace quor_core::model

namespace quor_core::json {
template <>
struct Codec<model::ValueMap, void> : model::ValueMapForm {};
}  // namespace quor_core::json

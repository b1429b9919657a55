// What a record's header needs to say that its type has a JSON form, without pulling in the JSON
// layer itself: the table is defined in the record's source (see record.hpp for the whole story).
//
//   struct Span { ... };
//   QUOR_JSON_RECORD(Span);     // in the record's namespace, after the struct
#pragma once

namespace quor_core::json {
class Table;
class Enum;
class Tagged;
// What a hand-written form's functions take (see codec_fwd.hpp).
class Writer;
class TextReader;
class ValueReader;
struct Value;
}  // namespace quor_core::json

// Declares the field table of a record type; define it in the record's source file.
#define QUOR_JSON_RECORD(Type) [[nodiscard]] const ::quor_core::json::Table& json_table(const Type*)
// Declares the word table of an enumeration without data (values 0, 1, 2 ... in declaration order).
#define QUOR_JSON_ENUM(Type) [[nodiscard]] const ::quor_core::json::Enum& json_enum(const Type*)
// Declares the tag table of a std::variant of records, written as an object tagged by a key.
#define QUOR_JSON_TAGGED(Type) [[nodiscard]] const ::quor_core::json::Tagged& json_tagged(const Type*)

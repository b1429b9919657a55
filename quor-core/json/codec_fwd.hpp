// What a header needs to say that a type has a hand-written JSON codec (for a form no field, word
// or tag table can say), without pulling in the JSON layer itself. Use it at file scope, outside
// every namespace, and define the three functions in the type's source file inside
// `namespace quor_core::json` (see record.hpp for what they must do).
//
//   QUOR_JSON_CODEC(quor_core::audit::Action);
//   // audit.cpp: void Codec<audit::Action, void>::write(const audit::Action& v, Writer& w) { ... }
#pragma once

#include <string>
#include <string_view>

#include "quor-core/json/fwd.hpp"

namespace quor_core::json {
template <class V, class Enable>
struct Codec;
template <class K>
struct KeyCodec;
}  // namespace quor_core::json

// Declares Codec<Type>: written by `write`, read from text and from a parsed value.
#define QUOR_JSON_CODEC(Type)                                                                         \
  template <>                                                                                         \
  struct quor_core::json::Codec<Type, void> {                                                         \
    static void write(const Type& v, ::quor_core::json::Writer& w);                                   \
    static bool read(Type& v, ::quor_core::json::TextReader& r);                                      \
    static bool read(Type& v, const ::quor_core::json::Value& in, ::quor_core::json::ValueReader& r); \
  }

// Declares KeyCodec<Type>, for a type used as a map's key: its key text and back (`take` puts the
// reader's error text in `error` when it refuses one).
#define QUOR_JSON_KEY_CODEC(Type)                                         \
  template <>                                                             \
  struct quor_core::json::KeyCodec<Type> {                                \
    static std::string_view write(const Type& k);                         \
    static bool take(Type& k, std::string_view text, std::string& error); \
  }

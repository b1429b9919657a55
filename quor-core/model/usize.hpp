// A count read as a machine word: the same JSON integers as an unsigned 64-bit field, with
// "usize" naming the expected kind in errors, as the model files and tag layers spell it.
//
//   .field<&ViewSpec::nfft>("nfft").with<model::Usize>()
#pragma once

#include <cstdint>

namespace quor_core::json {
class Writer;
class TextReader;
class ValueReader;
struct Value;
}  // namespace quor_core::json

namespace quor_core::model {

struct Usize {
  static void write(const std::uint64_t& v, json::Writer& w);
  static bool read(std::uint64_t& v, json::TextReader& r);
  static bool read(std::uint64_t& v, const json::Value& in, json::ValueReader& r);
};

}  // namespace quor_core::model

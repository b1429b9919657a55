/*
 * Reads and writes unsigned 64-bit counts as JSON integers, from text or from a parsed value. Both
 * readers get a Number first and leave the range check to integer_from.
 */
#include "quor-core/model/usize.hpp"

#include <limits>
#include <string>

#include "quor-core/json/record.hpp"

namespace quor_core::model {

namespace {
constexpr std::string_view kName = "usize";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
}  // namespace

void Usize::write(const std::uint64_t& v, json::Writer& w) { w.u64(v); }

bool Usize::read(std::uint64_t& v, json::TextReader& r) {
  const int c = r.peek();
  // A minus sign passes, so -1 gets as far as integer_from and its lower bound of 0 instead of
  // failing here as a wrong type.
  if (c != '-' && (c < '0' || c > '9')) return r.fail_invalid_type(kName);
  json::Number n;
  if (!r.number(n)) return false;
  std::string error;
  return json::internal::integer_from(n, 0, kMax, kName, v, error) || r.fail_here(std::move(error));
}

bool Usize::read(std::uint64_t& v, const json::Value& in, json::ValueReader& r) {
  json::Number n;
  if (!json::internal::number_from(in, n)) return r.fail_invalid_type(in, kName);
  std::string error;
  return json::internal::integer_from(n, 0, kMax, kName, v, error) || r.fail(std::move(error));
}

}  // namespace quor_core::model

// Number texts and rounding shared by the engine: the shortest decimal digits that read back to
// the same 32-bit or 64-bit float, plain and exponent spellings built from them, and rounding to a
// number of decimal places by a named rule.
//
//   quor_core::numbers::shortest_text(0.1f)                        // "0.1" (not 0.100000001)
//   quor_core::numbers::round_half_away(0.35, 1)                   // 0.4
//   quor_core::numbers::fixed_text(2.5, 0, Rounding::HalfAwayFromZero)  // "3" (fmt alone gives "2")
//
// Rounding to n places means round(x * 10^n) / 10^n with the product and the quotient taken in
// the value's own binary precision: so 0.35 (binary 0.34999999999999997...) times 10 is exactly 3.5
// and rounds away from zero to 0.4, as a reader of "0.35" expects; 1.005 times 100 is
// 100.49999999999999 and rounds to 1.0. Neither the exact binary value nor the shortest decimal
// text is rounded: the rule is the scaled product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quor_core::numbers {

// --- Shortest round-trip digits ----------------------------------------------------------------

// A finite value as sign, significant digits and decimal exponent: the value is
// d1.d2d3... x 10^exponent. `digits` has no leading or trailing zeros, except that zero is "0" with
// exponent 0 (`negative` then tells -0.0 apart).
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The shortest digits that read back to exactly `value` at its own width (a float's digits are
// shortened as a 32-bit value: 0.1f gives "1", exponent -1); of equally short candidates, the one
// nearest the exact value. None when `value` is not finite.
[[nodiscard]] std::optional<Decimal> shortest_digits(double value);
[[nodiscard]] std::optional<Decimal> shortest_digits(float value);

// Whether a whole number written in positional form ends in ".0" ("100.0") or not ("100").
enum class WholeNumbers { WithPointZero, Bare };

// Positional form: "-" for a negative sign, then "0.00001", "12.25", "100" or "100.0".
[[nodiscard]] std::string positional(const Decimal& d, WholeNumbers whole);

// Exponent form: the first digit, "." and the other digits when there are any, "e", the exponent's
// sign ("+" or "-") and the exponent without leading zeros: "1e+16", "-1.5e-7".
[[nodiscard]] std::string scientific(const Decimal& d);

// Positional form of the shortest digits, whole numbers without ".0" ("30", "22.5", "0.1"); any
// magnitude stays positional. Not-finite values give "nan", "inf" and "-inf".
[[nodiscard]] std::string shortest_text(double value);
[[nodiscard]] std::string shortest_text(float value);

// --- Rounding to decimal places ----------------------------------------------------------------
// `places` may be 0 (a whole number) or negative (-2 rounds to hundreds). A value too large to
// have any digit at that place (its scaled product is 2^53 or more, 2^24 for a float, or not
// finite) is returned unchanged, as are NaN and the infinities; a place beyond the type's range on
// the left gives zero. The sign of a result of zero follows the value: -0.04 rounds to -0.0.

// Halves go away from zero: 2.5 gives 3, -2.5 gives -3, 0.125 to 2 places gives 0.13.
[[nodiscard]] double round_half_away(double value, int places = 0) noexcept;
[[nodiscard]] float round_half_away(float value, int places = 0) noexcept;

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 0.125 to 2 places gives 0.12.
[[nodiscard]] double round_half_even(double value, int places = 0) noexcept;
[[nodiscard]] float round_half_even(float value, int places = 0) noexcept;

enum class Rounding { HalfAwayFromZero, HalfToEven };

// --- Counts at another rate ---------------------------------------------------------------------

// round(value × to ÷ from), an exact half rounded up, worked out without wrapping and capped at
// the largest 64-bit count: a frame count or a time stamp taken from one sample rate to another.
// A `from` of 0 leaves the value as it is.
[[nodiscard]] std::uint64_t rescale(std::uint64_t value, std::uint32_t from, std::uint32_t to) noexcept;

// --- Ordering ----------------------------------------------------------------------------------

// True when `a` sorts before `b` in a best-first list: descending in the IEEE total order of
// 32-bit floats, so a positive NaN is above every number, -0.0 is below +0.0, and a negative NaN
// is below everything. Meant for std::stable_sort, which keeps equal scores in their order.
[[nodiscard]] bool higher_total(float a, float b) noexcept;

// `value` rounded by `rule` to `places` decimals (0 or more), then written with exactly `places`
// decimals ("0.40", "-3", "-0.0"); with `plus_sign` a value with a clear sign bit gets "+". NaN and
// the infinities are written "nan", "inf" and "-inf".
[[nodiscard]] std::string fixed_text(double value, int places, Rounding rule, bool plus_sign = false);

// A calendar time on the proleptic Gregorian calendar.
struct Civil {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// The calendar time `offset_mins` from UTC of a Unix time, for any time before or after 1970.
[[nodiscard]] Civil civil(std::int64_t unix_secs, std::int32_t offset_mins = 0) noexcept;

}  // namespace quor_core::numbers

#include "quor-core/base/numbers.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace quor_core::numbers {
namespace {

template <typename T>
std::optional<Decimal> digits_of(T value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Scientific form of the shortest round-trip text: "-1.2345e+02", "1e-05", "0e+00".
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, ec == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') d.digits.push_back(text[i]);
  }
  if (i < text.size()) {
    const char* first = text.data() + i + 1;
    if (*first == '+') ++first;
    std::from_chars(first, text.data() + text.size(), d.exponent);
  }
  return d;
}

template <typename T>
std::string text_of(T value) {
  const auto d = digits_of(value);
  if (!d) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  return positional(*d, WholeNumbers::Bare);
}

// 10^n rounded once to T (exact up to 10^22 for double, 10^10 for float); infinite past T's range.
template <typename T>
T power_of_ten(int n) {
  return static_cast<T>(std::pow(10.0, n));
}

// Rounds `value` to `places` decimals with `whole` rounding the scaled value to an integer. The
// scaled product is taken in T, as the rounding rule is stated; negative places divide instead, so
// that the scale stays exact.
template <typename T, typename Whole>
T round_places(T value, int places, Whole whole) noexcept {
  if (!std::isfinite(value)) return value;
  const T scale = power_of_ten<T>(std::abs(places));
  if (!std::isfinite(scale)) return places >= 0 ? value : std::copysign(T(0), value);
  const T scaled = places >= 0 ? value * scale : value / scale;
  // Past 2^digits every value is whole already, and past the largest finite one nothing can round.
  constexpr T kAllWhole = static_cast<T>(1ULL << std::numeric_limits<T>::digits);
  if (!std::isfinite(scaled) || !(std::fabs(scaled) < kAllWhole)) return value;
  const T rounded = std::copysign(whole(scaled), value);
  return places >= 0 ? rounded / scale : rounded * scale;
}

template <typename T>
T half_even(T x) noexcept {
  const T down = std::floor(x);
  const T frac = x - down;  // exact: x and its floor share their binary exponent range
  if (frac > T(0.5)) return down + 1;
  if (frac < T(0.5)) return down;
  return std::fmod(down, T(2)) == 0 ? down : down + 1;
}

}  // namespace

std::optional<Decimal> shortest_digits(double value) { return digits_of(value); }
std::optional<Decimal> shortest_digits(float value) { return digits_of(value); }

std::string positional(const Decimal& d, WholeNumbers whole) {
  std::string out = d.negative ? "-" : "";
  const auto n = static_cast<long long>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-(d.exponent + 1)), '0');
    out += d.digits;
  } else if (n <= d.exponent + 1LL) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1LL - n), '0');
    if (whole == WholeNumbers::WithPointZero) out += ".0";
  } else {
    const auto point = static_cast<std::size_t>(d.exponent) + 1;
    out.append(d.digits, 0, point);
    out += '.';
    out.append(d.digits, point);
  }
  return out;
}

std::string scientific(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.empty() ? '0' : d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(d.exponent));
  return out;
}

std::string shortest_text(double value) { return text_of(value); }
std::string shortest_text(float value) { return text_of(value); }

double round_half_away(double value, int places) noexcept {
  return round_places(value, places, [](double x) { return std::round(x); });
}
float round_half_away(float value, int places) noexcept {
  return round_places(value, places, [](float x) { return std::round(x); });
}

double round_half_even(double value, int places) noexcept {
  return round_places(value, places, [](double x) { return half_even(x); });
}
float round_half_even(float value, int places) noexcept {
  return round_places(value, places, [](float x) { return half_even(x); });
}

namespace {

// The IEEE total order as an unsigned key: negative values have their bits flipped, the rest
// have the sign bit set, so that plain unsigned comparison gives the order.
std::uint32_t total_key(float x) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

std::uint64_t rescale(std::uint64_t value, std::uint32_t from, std::uint32_t to) noexcept {
  if (from == 0 || from == to) return value;
  using u128 = unsigned __int128;
  const u128 wide = (u128{value} * to * 2 + from) / (u128{from} * 2);
  return wide > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(wide);
}

bool higher_total(float a, float b) noexcept { return total_key(a) > total_key(b); }

std::string fixed_text(double value, int places, Rounding rule, bool plus_sign) {
  if (places < 0) places = 0;
  const double rounded =
      rule == Rounding::HalfAwayFromZero ? round_half_away(value, places) : round_half_even(value, places);
  // The rounded value lies within half a unit of its last binary digit of k / 10^places, so fmt's
  // own rounding of it to `places` decimals can no longer move it.
  return plus_sign ? fmt::format("{:+.{}f}", rounded, places) : fmt::format("{:.{}f}", rounded, places);
}

Civil civil(std::int64_t unix_secs, std::int32_t offset_mins) noexcept {
  // At the ends of the range the offset stops there instead of wrapping round to the other end.
  std::int64_t t = 0;
  if (__builtin_add_overflow(unix_secs, std::int64_t{offset_mins} * 60, &t))
    t = offset_mins > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  std::int64_t days = t / 86400;
  std::int64_t secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Days since 1970 to a date, by whole 400-year eras counted from 1 March 0000.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year,
          month,
          day,
          static_cast<unsigned>(secs / 3600),
          static_cast<unsigned>(secs % 3600 / 60),
          static_cast<unsigned>(secs % 60)};
}

}  // namespace quor_core::numbers

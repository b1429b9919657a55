/*
 * Checks digit extraction, number spellings, decimal rounding and best-first ordering, mostly by
 * running tables of inputs with their expected results. Shortest digits are also compared with
 * what Python and numpy print for thousands of generated values. That comparison writes bit
 * patterns to a temporary folder, runs a script over them and reads its answers back line by line,
 * so values and answers must stay in the same order.
 */
#include "quor-core/base/numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "quor-core/testing/temp_dir.hpp"
#include "quor-core/testing/tools.hpp"

namespace quor_core::numbers {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives digits and exponent in the same layout as the reference script's output lines, so the two
// compare as plain strings: 123.25 becomes "12325 e2", the exponent being that of the first digit.
std::string describe(const std::optional<Decimal>& d) {
  if (!d) return "none";
  return fmt::format("{}{} e{}", d->negative ? "-" : "", d->digits, d->exponent);
}

TEST(ShortestDigits, AtTheValuesOwnWidth) {
  struct Case {
    double value;
    std::string want;
  } doubles[] = {
      {0.1, "1 e-1"},
      {0.1 + 0.2, "30000000000000004 e-1"},
      {100.0, "1 e2"},
      {123.25, "12325 e2"},
      {1e-5, "1 e-5"},
      {1e23, "1 e23"},
      {5e-324, "5 e-324"},  // smallest subnormal
      {std::numeric_limits<double>::max(), "17976931348623157 e308"},
      {0.0, "0 e0"},
      {-0.0, "-0 e0"},
      {-2.5, "-25 e0"},
      {kNan, "none"},
      {-kInf, "none"},
  };
  for (const auto& c : doubles) EXPECT_EQ(describe(shortest_digits(c.value)), c.want) << c.value;

  // The field has to be a float so that the 32-bit overload is chosen; held as a double, 0.1f
  // would yield the digits of 0.10000000149011612.
  struct FloatCase {
    float value;
    std::string want;
  } floats[] = {
      {0.1f, "1 e-1"},  // shortened as a 32-bit value, not as the double 0.100000001490116
      {1.0f / 3.0f, "33333334 e-1"},
      {16777216.0f, "16777216 e7"},
      {std::numeric_limits<float>::max(), "34028235 e38"},
      {std::numeric_limits<float>::denorm_min(), "1 e-45"},
      {-0.0f, "-0 e0"},
      {std::numeric_limits<float>::infinity(), "none"},
  };
  for (const auto& c : floats) EXPECT_EQ(describe(shortest_digits(c.value)), c.want) << c.value;
}

TEST(ShortestDigits, SpellingsBuiltFromTheDigits) {
  // The spellings follow from digit count and exponent. 2.5e300 has digits "25" and exponent 300,
  // so 301 places stand before the point and 299 zeros are appended; 1e-5 gets four zeros after
  // "0.".
  struct Case {
    double value;
    std::string plain, plain_point_zero, exponent;
  } cases[] = {
      {12.25, "12.25", "12.25", "1.225e+1"},
      {100.0, "100", "100.0", "1e+2"},
      {1e15, "1000000000000000", "1000000000000000.0", "1e+15"},
      {1e-5, "0.00001", "0.00001", "1e-5"},
      {0.5, "0.5", "0.5", "5e-1"},
      {1.5e-7, "0.00000015", "0.00000015", "1.5e-7"},
      {2.5e300, std::string("25") + std::string(299, '0'), std::string("25") + std::string(299, '0') + ".0",
       "2.5e+300"},
      {0.0, "0", "0.0", "0e+0"},
      {-0.0, "-0", "-0.0", "-0e+0"},
      {-1e16, "-10000000000000000", "-10000000000000000.0", "-1e+16"},
  };
  for (const auto& c : cases) {
    const auto d = shortest_digits(c.value);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(positional(*d, WholeNumbers::Bare), c.plain);
    EXPECT_EQ(positional(*d, WholeNumbers::WithPointZero), c.plain_point_zero);
    EXPECT_EQ(scientific(*d), c.exponent);
    EXPECT_EQ(shortest_text(c.value), c.plain);
  }
  EXPECT_EQ(shortest_text(30.0), "30");
  EXPECT_EQ(shortest_text(22.5f), "22.5");
  EXPECT_EQ(shortest_text(0.1f), "0.1");
  EXPECT_EQ(shortest_text(kNan), "nan");
  EXPECT_EQ(shortest_text(-kInf), "-inf");
}

// Digits and exponent as Python prints them: repr() of a double, numpy's repr of a 32-bit float.
// Each input line is "d" or "f" and the value's bits in hexadecimal; each output line is the sign,
// the significant digits and the decimal exponent of the first digit.
constexpr const char* kReferenceScript = R"(
import struct, sys
from decimal import Decimal
import numpy as np
out = []
for line in open(sys.argv[1]):
    kind, bits = line.split()
    if kind == 'd':
        text = repr(struct.unpack('<d', struct.pack('<Q', int(bits, 16)))[0])
    else:
        text = repr(np.frombuffer(struct.pack('<I', int(bits, 16)), dtype=np.float32)[0])
        if text.startswith('np.float32('):
            text = text[len('np.float32('):-1]
    d = Decimal(text)
    sign, digits, _ = d.as_tuple()
    digits = ''.join(map(str, digits)).rstrip('0') or '0'
    out.append('%s%s e%d' % ('-' if sign else '', digits, d.adjusted() if digits != '0' else 0))
sys.stdout.write('\n'.join(out) + '\n')
)";

TEST(ShortestDigits, MatchPythonReprForRandomValues) {
  QUOR_NEED_TOOLS("python3");
  QUOR_NEED(tools::have_python_modules({"numpy"}), "python3 with numpy");
  // A fixed seed makes each run test the same values, so a reported bit pattern can be reproduced.
  std::mt19937_64 rng(20261216);
  std::vector<double> doubles;
  std::vector<float> floats;
  for (int i = 0; i < 20000; ++i) {
    // Any finite bit pattern, subnormals included.
    const double d = std::bit_cast<double>(rng());
    // NaN and the infinities must stay out: describe gives "none" for them, which the script never
    // prints. About one pattern in 2048 is dropped here, and one in 256 for floats.
    if (std::isfinite(d)) doubles.push_back(d);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(f)) floats.push_back(f);
    // Values as programs meet them: short decimals, and their 32-bit narrowing.
    const double scale = std::pow(10.0, static_cast<int>(rng() % 12) - 6);
    // The remainder is made signed before the subtraction, which would otherwise wrap for values
    // below 1000000. The result is a whole number from -1000000 to 1000000 times a power of ten
    // from 10^-6 to 10^5.
    const double human = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) * scale;
    doubles.push_back(human);
    floats.push_back(static_cast<float>(human));
    floats.push_back(static_cast<float>(human) / 3.0f);
  }
  // Powers of two sit where the gap below a value is half the gap above it.
  for (int e = -1074; e <= 1023; ++e) doubles.push_back(std::ldexp(1.0, e));
  // The bounds run from the smallest subnormal, 2^-149, to the largest power of two a float holds.
  for (int e = -149; e <= 127; ++e) floats.push_back(std::ldexp(1.0f, e));

  const temp_dir::TempDir dir("numbers");
  {
    // Both streams live only in this block, so they are flushed and closed before Python opens the
    // files.
    std::ofstream script(dir / "reference.py");
    script << kReferenceScript;
    std::ofstream values(dir / "values.txt");
    // Passing the bits in hexadecimal hands over the exact value without relying on a decimal
    // spelling, which is the very thing under test.
    for (const double d : doubles) values << fmt::format("d {:016x}\n", std::bit_cast<std::uint64_t>(d));
    for (const float f : floats) values << fmt::format("f {:08x}\n", std::bit_cast<std::uint32_t>(f));
  }
  const tools::Ran reference =
      tools::run("python3", {(dir / "reference.py").native(), (dir / "values.txt").native()});
  ASSERT_TRUE(reference.ok());
  const std::string& output = reference.out;

  std::istringstream lines(output);
  std::string line;
  int mismatches = 0;
  std::size_t checked = 0;
  // Doubles are read back before floats because they were written in that order; both loops draw
  // on the same stream of lines.
  for (const double d : doubles) {
    if (!std::getline(lines, line)) break;
    ++checked;
    // The increment comes after the comparison, so every mismatch is counted but only the first
    // ten, over both loops together, are printed in full.
    if (const auto got = describe(shortest_digits(d)); got != line && ++mismatches <= 10) {
      ADD_FAILURE() << fmt::format("double {:016x}: got {}, Python says {}", std::bit_cast<std::uint64_t>(d),
                                   got, line);
    }
  }
  for (const float f : floats) {
    if (!std::getline(lines, line)) break;
    ++checked;
    if (const auto got = describe(shortest_digits(f)); got != line && ++mismatches <= 10) {
      ADD_FAILURE() << fmt::format("float {:08x}: got {}, numpy says {}", std::bit_cast<std::uint32_t>(f),
                                   got, line);
    }
  }
  // The loops stop quietly when the lines run out, so without this count a truncated answer would
  // pass as having no mismatches.
  ASSERT_EQ(checked, doubles.size() + floats.size()) << output.substr(0, 2000);
  EXPECT_EQ(mismatches, 0);
}

TEST(Rounding, TiesAndValuesThatAreNotExactInBinary) {
  // Both rules share the scaled product and differ only at a tie: 0.45 times 10 is 4.5, which
  // gives 5 / 10 = 0.5 away from zero and 4 / 10 = 0.4 to even. Negative places divide first: 1250
  // at -2 becomes 12.5, then 13 or 12, then 1300 or 1200.
  struct Case {
    double value;
    int places;
    double away, even;
  } cases[] = {
      {2.5, 0, 3.0, 2.0},
      {-2.5, 0, -3.0, -2.0},
      {3.5, 0, 4.0, 4.0},
      {0.5, 0, 1.0, 0.0},
      {2.4999999999999996, 0, 2.0, 2.0},  // just below a tie
      {0.125, 2, 0.13, 0.12},             // exact in binary: a true tie
      {-0.125, 2, -0.13, -0.12},
      {0.35, 1, 0.4, 0.4},     // 0.34999999999999998 scales to exactly 3.5
      {0.45, 1, 0.5, 0.4},     // 0.45000000000000001 scales to exactly 4.5
      {2.675, 2, 2.68, 2.68},  // 2.67499999999999982 scales to exactly 267.5
      {1.005, 2, 1.0, 1.0},    // 1.00499999999999989 scales to 100.49999999999999
      {0.1 + 0.2, 1, 0.3, 0.3},
      {-1.25, 1, -1.3, -1.2},
      {1250.0, -2, 1300.0, 1200.0},
      {1234.5678, -2, 1200.0, 1200.0},
      {-0.7, 0, -1.0, -1.0},
      {1e300, 2, 1e300, 1e300},  // the scaled value overflows: left alone
      {1e300, 400, 1e300, 1e300},
      {5.0, -400, 0.0, 0.0},
      {5.0, -1, 10.0, 0.0},
      {4503599627370497.0, 1, 4503599627370497.0, 4503599627370497.0},  // whole already
      {kInf, 1, kInf, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {} places", c.value, c.places));
    // Exact equality works because the last step divides two exactly held numbers, such as 4 / 10,
    // and so rounds once, to the same double as the literal 0.4.
    EXPECT_EQ(round_half_away(c.value, c.places), c.away);
    EXPECT_EQ(round_half_even(c.value, c.places), c.even);
  }
  // NaN never equals itself, so it cannot go in the table above.
  EXPECT_TRUE(std::isnan(round_half_away(kNan, 2)));
  EXPECT_TRUE(std::isnan(round_half_even(kNan, 2)));
  // A result of zero keeps the value's sign.
  EXPECT_TRUE(std::signbit(round_half_away(-0.04, 1)));
  // The table cannot show the sign either, as 0.0 == -0.0. Here the floor is -1 and the step up to
  // the even neighbour, -1 + 1, gives +0.0; the sign returns only because it is copied from the
  // value.
  EXPECT_TRUE(std::signbit(round_half_even(-0.5, 0)));
  EXPECT_TRUE(std::signbit(round_half_even(-0.2, 0)));
  EXPECT_FALSE(std::signbit(round_half_even(0.5, 0)));
}

TEST(Rounding, FloatsScaleInTheirOwnPrecision) {
  // 0.35f is 0.349999994; times 10 in 32 bits it is exactly 3.5, in 64 bits 3.49999994.
  EXPECT_EQ(round_half_away(0.35f, 1), 0.4f);
  EXPECT_EQ(round_half_even(0.35f, 1), 0.4f);
  EXPECT_EQ(round_half_away(2.5f), 3.0f);
  EXPECT_EQ(round_half_even(2.5f), 2.0f);
  EXPECT_EQ(round_half_away(-0.125f, 2), -0.13f);
  EXPECT_EQ(round_half_even(-0.125f, 2), -0.12f);
  // Scaled by 10^5 this is about 1.2e9, past 2^24, so the value comes back untouched.
  EXPECT_EQ(round_half_away(12345.678f, 5), 12345.678f);  // already whole once scaled
}

TEST(Rounding, FixedTextRoundsByTheRuleBeforeFormatting) {
  struct Case {
    double value;
    int places;
    Rounding rule;
    bool plus;
    std::string want;
  } cases[] = {
      {2.5, 0, Rounding::HalfAwayFromZero, false, "3"},  // fmt alone writes "2"
      {2.5, 0, Rounding::HalfToEven, false, "2"},
      {-2.5, 0, Rounding::HalfAwayFromZero, false, "-3"},
      {0.125, 2, Rounding::HalfAwayFromZero, false, "0.13"},
      {0.125, 2, Rounding::HalfToEven, false, "0.12"},
      {0.35, 1, Rounding::HalfAwayFromZero, false, "0.4"},  // fmt alone writes "0.3"
      {2.675, 2, Rounding::HalfAwayFromZero, false, "2.68"},
      {1.005, 2, Rounding::HalfAwayFromZero, false, "1.00"},
      {1.0, 3, Rounding::HalfAwayFromZero, false, "1.000"},
      {-0.04, 1, Rounding::HalfAwayFromZero, false, "-0.0"},
      {0.35, 1, Rounding::HalfAwayFromZero, true, "+0.4"},
      {-1.25, 1, Rounding::HalfAwayFromZero, true, "-1.3"},
      {0.0, 1, Rounding::HalfAwayFromZero, true, "+0.0"},
      {123456789.125, 2, Rounding::HalfAwayFromZero, false, "123456789.13"},
      {7.0, -1, Rounding::HalfAwayFromZero, false, "7"},  // no negative decimals in a text
      {kNan, 1, Rounding::HalfAwayFromZero, false, "nan"},
      {-kInf, 1, Rounding::HalfToEven, false, "-inf"},
  };
  // Places below zero are raised to 0 before rounding, so 7.0 at -1 stays "7" where the rounding
  // functions alone would give 10.
  for (const auto& c : cases) {
    EXPECT_EQ(fixed_text(c.value, c.places, c.rule, c.plus), c.want) << c.value << " to " << c.places;
  }
}

TEST(Ordering, BestFirstFollowsTheTotalOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A plain > is not a valid sort order once NaN is present, hence the comparison on bit-derived
  // keys. The zeros land on neighbouring keys, 0x80000000 for +0.0 and 0x7FFFFFFF for -0.0, so the
  // positive one comes first.
  std::vector<float> v = {0.5f, -nan, 1.0f, nan, -0.0f, 0.0f, -1.0f, 1.0f};
  std::stable_sort(v.begin(), v.end(), higher_total);
  EXPECT_TRUE(std::isnan(v[0]) && !std::signbit(v[0]));
  EXPECT_EQ(v[1], 1.0f);
  EXPECT_EQ(v[3], 0.5f);
  EXPECT_FALSE(std::signbit(v[4]));
  EXPECT_TRUE(std::signbit(v[5]) && v[5] == 0.0f);
  EXPECT_EQ(v[6], -1.0f);
  EXPECT_TRUE(std::isnan(v[7]) && std::signbit(v[7]));
  // Equal values must compare false both ways: the sort requires it, and it is what lets ties keep
  // their order.
  EXPECT_FALSE(higher_total(1.0f, 1.0f));
}

}  // namespace
}  // namespace quor_core::numbers

// float_type::general_plain: the plain-layout text of printf's %.<P>g
// worked out in integer arithmetic must be the standard conversion's text
// byte for byte, for every precision the forms use and values of every
// kind: whole numbers, short decimals, the neighbours of powers of ten
// (where rounding carries into a new digit), halves at the last digit,
// random bit patterns and random values near the plain layout's bounds. A
// value it declines is only checked to be one the standard way takes.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/float_text.h"

namespace kel {
namespace {

std::string standard_text(double value, int precision) {
  char buffer[80];
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  return std::string(buffer, r.ptr);
}

// Checks one value at one precision; counts the values taken.
void check(double value, int precision, uint64_t* taken) {
  float_type::FloatText out{};
  if (!float_type::general_plain(value, precision, &out)) return;
  ++*taken;
  ASSERT_EQ(std::string(out.text, static_cast<size_t>(out.length)), standard_text(value, precision))
      << "value " << value << " precision " << precision;
  ASSERT_EQ(out.text[out.length], '\0');
}

constexpr int kPrecisions[] = {1, 5, 7, 13, 14, 15, 16, 17};

TEST(FloatGeneralPlain, MatchesTheStandardConversionOnChosenValues) {
  std::vector<double> values = {1.0,   -1.0,   0.5,     2.25,     7.5,        0.1,     0.2,      0.3,
                                1.1,   9.1,    3.14159, 1e-4,     1.5e-4,     9.99e-5, 0.0001234, 123456.789,
                                1e15,  1e16,   9.9e15,  1e17,     4503599627370496.0, 1125899906842624.5,
                                2.0 / 3.0, 1.0 / 3.0, 99.99999999999999, 9.999999999999999, 0.30000000000000004,
                                1.2100000000000002, 5e-5, 123.0, -0.0625, 65536.0 * 65536.0};
  for (int e = -6; e <= 18; ++e) {
    const double power = std::pow(10.0, e);
    values.push_back(power);
    values.push_back(std::nextafter(power, 0.0));
    values.push_back(std::nextafter(power, 1e300));
    values.push_back(-power);
    values.push_back(power * 0.5);
    values.push_back(power * 9.5);
  }
  uint64_t taken = 0;
  for (double value : values)
    for (int precision : kPrecisions) check(value, precision, &taken);
  EXPECT_GT(taken, values.size());
}

TEST(FloatGeneralPlain, MatchesTheStandardConversionOnRandomValues) {
  std::mt19937_64 random(20261216);
  uint64_t taken = 0;
  std::uniform_real_distribution<double> exponents(-5.5, 18.0);
  std::uniform_int_distribution<int> digits(0, 17);
  for (int i = 0; i < 200000; ++i) {
    // A value of random bits, one of a random magnitude within the plain
    // layout's reach, and one with few decimals (the common float).
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    const double scaled = std::pow(10.0, exponents(random)) * ((random() & 1) ? 1 : -1);
    const double places = std::pow(10.0, digits(random) % 6);
    const double short_decimal = std::round(scaled * places) / places;
    for (int precision : kPrecisions) {
      check(any, precision, &taken);
      check(scaled, precision, &taken);
      check(short_decimal, precision, &taken);
    }
  }
  EXPECT_GT(taken, 1000000u);
}

TEST(FloatGeneralPlain, DeclinesWhatItDoesNotLayOut) {
  float_type::FloatText out{};
  EXPECT_FALSE(float_type::general_plain(0.0, 16, &out));
  EXPECT_FALSE(float_type::general_plain(-0.0, 16, &out));
  EXPECT_FALSE(float_type::general_plain(INFINITY, 16, &out));
  EXPECT_FALSE(float_type::general_plain(NAN, 16, &out));
  EXPECT_FALSE(float_type::general_plain(1e-300, 16, &out));
  EXPECT_FALSE(float_type::general_plain(1e20, 16, &out));
  EXPECT_FALSE(float_type::general_plain(1e-5, 16, &out));
  EXPECT_FALSE(float_type::general_plain(1.5, 0, &out));
  EXPECT_FALSE(float_type::general_plain(1.5, 18, &out));
  // Ties at the last digit: 2.5 and 0.125 to one and two digits.
  EXPECT_FALSE(float_type::general_plain(2.5, 1, &out));
  EXPECT_FALSE(float_type::general_plain(0.125, 2, &out));
}

}  // namespace
}  // namespace kel

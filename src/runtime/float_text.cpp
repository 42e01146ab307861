// Float text (see float_text.h). std::to_chars and std::from_chars do the
// exact work; everything here is layout and syntax around them.
#include "runtime/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace kel::float_type {

namespace {

void set_text(Digits& digits, std::string_view text, int32_t position) {
  text.copy(digits.text, text.size());
  digits.text[text.size()] = '\0';
  digits.length = static_cast<int32_t>(text.size());
  digits.position = position;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Steps over the letters of word (lower case) that follow at p, as far as
// they match.
const char* skip_word_tail(const char* p, const char* end, std::string_view word) {
  for (char expected : word) {
    if (p == end || lower(*p) != expected) break;
    ++p;
  }
  return p;
}

// Exponents beyond this magnitude make every mantissa overflow or vanish;
// clamping keeps the 64-bit sums below exact without changing the result.
constexpr int64_t kExponentClamp = 1'000'000'000'000LL;

}  // namespace

Digits to_digits(double value, int32_t ndigits, bool keep_zero) {
  Digits digits{};
  if (std::isnan(value)) {
    set_text(digits, "1.#NaN", kSpecialPosition);
    return digits;
  }
  digits.negative = std::signbit(value);
  if (std::isinf(value)) {
    set_text(digits, digits.negative ? "-1.#INF" : "1.#INF", kSpecialPosition);
    return digits;
  }
  if (value == 0.0) {
    set_text(digits, digits.negative ? (keep_zero ? "-0.0" : "-0") : (keep_zero ? "0.0" : "0"),
             kZeroPosition);
    return digits;
  }

  // Scientific form "d[.ddd]e<sign><exponent>" of the magnitude.
  char scratch[64];
  double magnitude = std::fabs(value);
  std::to_chars_result written =
      ndigits <= 0
          ? std::to_chars(scratch, scratch + sizeof scratch, magnitude, std::chars_format::scientific)
          : std::to_chars(scratch, scratch + sizeof scratch, magnitude, std::chars_format::scientific,
                          std::min(ndigits, kMaxDigits) - 1);
  const char* p = scratch;
  const char* end = written.ptr;
  int32_t length = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits.text[length++] = *p;
    ++p;
  }
  int32_t exponent = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  while (length > 1 && digits.text[length - 1] == '0') --length;
  digits.text[length] = '\0';
  digits.length = length;
  digits.position = exponent + 1;
  return digits;
}

FloatText form_digits(const Digits& digits, bool keep_zero) {
  FloatText out{};
  int32_t n = 0;
  auto put = [&](char c) { out.text[n++] = c; };
  auto put_digits = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) put(digits.text[i]);
  };
  // A text ending in "." is finished with a 0, or the "." is dropped.
  auto finish_point = [&]() {
    if (out.text[n - 1] != '.') return;
    if (keep_zero)
      put('0');
    else
      --n;
  };

  if (digits.position >= kZeroPosition) {
    put_digits(0, digits.length);
  } else {
    int32_t position = digits.position;
    int32_t length = digits.length;
    if (digits.negative) put('-');
    if (position > 17 || position < -6) {
      put(digits.text[0]);
      put('.');
      put_digits(1, length);
      finish_point();
      put('e');
      std::to_chars_result r = std::to_chars(out.text + n, out.text + sizeof out.text, position - 1);
      n = static_cast<int32_t>(r.ptr - out.text);
    } else if (position > 0) {
      put_digits(0, std::min(position, length));
      for (int32_t i = length; i < position; ++i) put('0');
      put('.');
      put_digits(position, length);
      finish_point();
    } else {
      put('0');
      put('.');
      for (int32_t i = position; i < 0; ++i) put('0');
      put_digits(0, length);
    }
  }
  out.text[n] = '\0';
  out.length = n;
  return out;
}

bool general_plain(double value, int32_t precision, FloatText* out) {
  if (precision < 1 || precision > 17) return false;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int32_t biased = static_cast<int32_t>((bits >> 52) & 0x7FF);
  // (Zero and subnormals, infinities and NaN go the standard way.)
  if (biased == 0 || biased == 0x7FF) return false;
  const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int32_t binary_exponent = biased - 1075;  // value = mantissa * 2^binary_exponent
  // The decimal exponent of the magnitude is this floor(log10(2^x)) (x the
  // exponent of its leading bit) or one more.
  int32_t exponent = ((binary_exponent + 52) * 78913) >> 18;
  // printf's plain layout holds from 1e-4 up to below 10^precision.
  if (exponent < -5 || exponent >= precision) return false;
  static constexpr uint64_t kPowersOf5[] = {1ULL,
                                            5ULL,
                                            25ULL,
                                            125ULL,
                                            625ULL,
                                            3125ULL,
                                            15625ULL,
                                            78125ULL,
                                            390625ULL,
                                            1953125ULL,
                                            9765625ULL,
                                            48828125ULL,
                                            244140625ULL,
                                            1220703125ULL,
                                            6103515625ULL,
                                            30517578125ULL,
                                            152587890625ULL,
                                            762939453125ULL,
                                            3814697265625ULL,
                                            19073486328125ULL,
                                            95367431640625ULL,
                                            476837158203125ULL,
                                            2384185791015625ULL};
  static constexpr uint64_t kPowersOf10[] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL};
  const uint64_t limit = kPowersOf10[precision];
  // The magnitude times 10^scale, as a whole part and the bits shifted out
  // of it (rest, beside half of one): scale puts precision digits before
  // the point.
  uint64_t whole = 0;
  unsigned __int128 rest = 0;
  unsigned __int128 half = 0;
  for (int attempt = 0;; ++attempt) {
    const int32_t scale = precision - 1 - exponent;
    if (scale < 0 || scale > 22) return false;
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * kPowersOf5[scale];
    const int32_t shift = binary_exponent + scale;
    if (shift >= 0) {
      // (A whole number already: product < 2^106 and the result below
      // 10^(precision + 1), so the shift loses nothing.)
      if (shift >= 64) return false;
      const unsigned __int128 shifted = product << shift;
      if (shifted >> 64 != 0) return false;
      whole = static_cast<uint64_t>(shifted);
      rest = 0;
      half = 0;
    } else {
      if (-shift >= 127) return false;
      const unsigned __int128 quotient = product >> -shift;
      if (quotient >> 64 != 0) return false;
      whole = static_cast<uint64_t>(quotient);
      rest = product & ((static_cast<unsigned __int128>(1) << -shift) - 1);
      half = static_cast<unsigned __int128>(1) << (-shift - 1);
    }
    if (whole < limit) break;
    // The exponent was one more than its floor told.
    if (attempt > 0) return false;
    ++exponent;
  }
  if (whole < limit / 10) return false;
  // Rounded to nearest (half 0: nothing was shifted out); a tie (exactly
  // half) is left to the standard way.
  if (half != 0) {
    if (rest == half) return false;
    if (rest > half) ++whole;
  }
  if (whole == limit) {
    whole = limit / 10;
    ++exponent;
  }
  if (exponent < -4 || exponent >= precision) return false;
  // The digits, the trailing zeros dropped (the leading digit is not
  // zero, so at least one stays): four at a time, then one at a time.
  int32_t count = precision;
  while (whole % 10000 == 0) {
    whole /= 10000;
    count -= 4;
  }
  while (whole % 10 == 0) {
    whole /= 10;
    --count;
  }
  char digits[20];
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  int32_t at = count;
  while (at >= 2) {
    at -= 2;
    std::memcpy(digits + at, kPairs + (whole % 100) * 2, 2);
    whole /= 100;
  }
  if (at == 1) digits[0] = static_cast<char>('0' + whole);
  // (Digits past count are the zeros dropped, written where the layout
  // reaches them.)
  for (int32_t i = count; i <= exponent; ++i) digits[i] = '0';
  int32_t n = 0;
  char* text = out->text;
  if ((bits >> 63) != 0) text[n++] = '-';
  if (exponent >= 0) {
    for (int32_t i = 0; i <= exponent; ++i) text[n++] = digits[i];
    if (count > exponent + 1) {
      text[n++] = '.';
      for (int32_t i = exponent + 1; i < count; ++i) text[n++] = digits[i];
    }
  } else {
    text[n++] = '0';
    text[n++] = '.';
    for (int32_t i = exponent; i < -1; ++i) text[n++] = '0';
    for (int32_t i = 0; i < count; ++i) text[n++] = digits[i];
  }
  text[n] = '\0';
  out->length = n;
  return true;
}

FloatText form_buffer(double value, int32_t ndigits, bool keep_zero) {
  return form_digits(to_digits(value, ndigits, keep_zero), keep_zero);
}

double parse(const char* start, const char* end, int32_t exponent_adjustment, int32_t* remainder) {
  const char* p = start;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  const char* mantissa = p;
  while (p < end && *p == '0') ++p;
  const char* significant = p;
  while (p < end && is_digit(*p)) ++p;
  bool any_digit = p > mantissa;

  // "1.#INF", "-1.#INF", "1.#NaN": one digit after the leading zeros, then ".#".
  if (p - significant == 1 && end - p >= 3 && p[0] == '.' && p[1] == '#') {
    char letter = lower(p[2]);
    if (letter == 'i') {
      *remainder = static_cast<int32_t>(end - skip_word_tail(p + 3, end, "nf"));
      double infinity = std::numeric_limits<double>::infinity();
      return negative ? -infinity : infinity;
    }
    if (letter == 'n') {
      *remainder = static_cast<int32_t>(end - skip_word_tail(p + 3, end, "an"));
      return std::numeric_limits<double>::quiet_NaN();
    }
  }

  // The decimal order of the first significant digit: the count of integer
  // digits after the leading zeros, or minus the zeros that open the fraction.
  int64_t order = p - significant;
  bool all_zero = order == 0;
  if (p < end && *p == '.') {
    ++p;
    const char* fraction = p;
    while (p < end && *p == '0') ++p;
    if (all_zero) order = -(p - fraction);
    if (p < end && is_digit(*p)) all_zero = false;
    while (p < end && is_digit(*p)) ++p;
    any_digit = any_digit || p > fraction;
  }
  if (!any_digit) {
    *remainder = static_cast<int32_t>(end - start);
    return 0.0;
  }
  const char* mantissa_end = p;

  int64_t exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool exponent_negative = false;
    if (q < end && (*q == '+' || *q == '-')) {
      exponent_negative = *q == '-';
      ++q;
    }
    if (q < end && is_digit(*q)) {
      while (q < end && is_digit(*q)) {
        exponent = std::min(exponent * 10 + (*q - '0'), kExponentClamp);
        ++q;
      }
      if (exponent_negative) exponent = -exponent;
      p = q;  // an "e" without digits is not part of the number
    }
  }
  *remainder = static_cast<int32_t>(end - p);
  if (all_zero) return negative ? -0.0 : 0.0;
  exponent += exponent_adjustment;

  double magnitude = 0.0;
  std::from_chars_result r;
  if (exponent_adjustment == 0) {
    r = std::from_chars(mantissa, p, magnitude, std::chars_format::general);
  } else {
    std::string text(mantissa, mantissa_end);
    text += 'e';
    text += std::to_string(exponent);
    r = std::from_chars(text.data(), text.data() + text.size(), magnitude, std::chars_format::general);
  }
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range both ways: a first significant digit at or above the
    // units place overflows, anything else underflows.
    magnitude = order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -magnitude : magnitude;
}

}  // namespace kel::float_type

// money!: packing, currencies, conversions, text, exact arithmetic and the
// actions (see money.h for the cell and the rules).
//
// Every routine unpacks the digits into an Amount (sign, count of 0.00001
// units, currency), works on that, and packs the result; nothing here
// keeps a pointer into a series buffer.
#include "datatypes/money.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "runtime/random.h"
#include "runtime/stack.h"
#include "runtime/checked_math.h"
#include "runtime/collector.h"
#include "runtime/datatype_registry.h"
#include "runtime/errors.h"
#include "runtime/float_text.h"
#include "datatypes/runtime_words.h"

namespace kel::money {

// digits() reaches the packed digits by a byte offset inside the cell, and the currency byte is
// taken as byte 4. That layout holds only on little-endian hosts.
static_assert(std::endian::native == std::endian::little,
              "the currency byte is byte 4 of the cell, the low byte of data1");

namespace {

// A count of 0.00001 units: below 10^22 in a cell, and products of up to
// 28 significant digits (10^28 < 2^94) in intermediate results.
using Magnitude = unsigned __int128;
using Signed = __int128;

// This is evaluated at compile time for kLimit and kUnit. It has no overflow check, so n must stay
// at or below 38 for the result to fit in 128 bits.
constexpr Magnitude power_of_ten(int n) {
  Magnitude m = 1;
  while (n-- > 0) m *= 10;
  return m;
}
// write refuses any magnitude at or above this bound with type-limit. pack can hold only
// kDigitCount digits, so a larger value would lose its top digits.
constexpr Magnitude kLimit = power_of_ten(kDigitCount);     // the first magnitude that does not fit
// With five fraction digits this is 100000, so $1.5 is held as the magnitude 150000.
constexpr Magnitude kUnit = power_of_ten(kFractionDigits);  // units in one
// The packed digits follow directly after the currency byte at byte 4.
constexpr int kDigitOffset = 5;                             // byte of the cell where the digits start

// The sign is kept apart from an unsigned magnitude. read and write both drop the sign of a zero
// magnitude, so a negative zero never survives. A currency of 0 means no currency: no code is
// shown and any other currency mixes with it.
struct Amount {
  bool negative = false;
  Magnitude magnitude = 0;
  uint32_t currency = 0;
};

// The built-in currency list, in the order of the system's locale list.
constexpr const char* kBuiltInCodes[] = {
    "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BTC", "BGN",
    "BHD", "BIF", "BMD", "BND", "BOB", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHF", "CKD",
    "CLP", "CNY", "COP", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB",
    "ETH", "EUR", "FJD", "FKP", "FOK", "GBP", "GEL", "GGP", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD",
    "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "IMP", "INR", "IQD", "IRR", "ISK", "JEP", "JMD", "JOD", "JPY",
    "KES", "KGS", "KHR", "KID", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL",
    "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MYR", "MZN",
    "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PND", "PRB",
    "PYG", "QAR", "KEL", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLL",
    "SLS", "SOS", "SRD", "SSP", "STN", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TVD",
    "TWD", "TZS", "UAH", "UGX", "USD", "UYU", "UZS", "VES", "VND", "VUV", "WST", "CFA", "XAF", "XCD", "XOF",
    "CFP", "XPF", "YER", "ZAR", "ZMW",
};
// Currency indexes are 1-based into this list (currency_code reads kBuiltInCodes[index - 1]), so
// index 0 stays free to mean no currency.
static_assert(std::size(kBuiltInCodes) == 170, "the locale list starts with 170 codes");

// The locale's block of code words once installed (none until then).
Cell installed_list = make_cell(TYPE_NONE);
// The list cell is registered as a collector root on the first install only. After that, replacing
// the cell's contents is enough to keep the new block alive.
bool installed_list_rooted = false;
// amount_text shows this many fraction digits unless all is asked. Values above five are clamped
// to five, and zero or less shows no fraction at all.
int32_t shown_fraction_digits = 2;

// --- Errors -----------------------------------------------------------------------------------

[[noreturn]] void type_limit(TypeId type) {
  // These helpers never return, so callers can end a switch default with them and need no return
  // value after.
  Cell datatype = datatype::make(type);
  fire(ErrorId::script_type_limit, &datatype);
}

[[noreturn]] void invalid_type(TypeId type) {
  Cell datatype = datatype::make(type);
  fire(ErrorId::script_invalid_type, &datatype);
}

[[noreturn]] void bad_make_arg(const Cell& value) {
  Cell datatype = datatype::make(TYPE_MONEY);
  fire(ErrorId::script_bad_make_arg, &datatype, &value);
}

// A failed to goes through fire_bad_to_arg, while a failed make raises script bad-make-arg; both
// name money! as the target type.
[[noreturn]] void bad_to_arg(const Cell& value) {
  Cell datatype = datatype::make(TYPE_MONEY);
  fire_bad_to_arg(&datatype, &value);
}

// --- Packing ----------------------------------------------------------------------------------

Magnitude unpack(const uint8_t* bytes) {
  // The digits are packed decimal, two per byte with the high nibble first, and the most
  // significant byte comes first. For example, bytes 0x12 0x34 unpack to 1234.
  Magnitude m = 0;
  for (int i = 0; i < kDigitBytes; ++i) m = m * 100 + (bytes[i] >> 4) * 10 + (bytes[i] & 15);
  return m;
}

// Bytes are filled from the last one back, two digits each. Digits beyond 2 * kDigitBytes are
// dropped, which is why write checks kLimit before it packs.
void pack(Magnitude m, uint8_t* bytes) {
  for (int i = kDigitBytes - 1; i >= 0; --i) {
    uint8_t low = static_cast<uint8_t>(m % 10);
    m /= 10;
    uint8_t high = static_cast<uint8_t>(m % 10);
    m /= 10;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
}

// A sign bit on all-zero digits reads as a positive zero, so comparisons and text never see -$0.
Amount read(const Cell& cell) {
  Amount a;
  a.magnitude = unpack(digits(cell));
  a.negative = sign_bit(cell) && a.magnitude != 0;
  a.currency = currency_index(cell);
  return a;
}

// The cell of an amount; beyond seventeen integer digits script type-limit.
Cell write(const Amount& a) {
  // Every result cell passes through here. An overflow raises before the caller's cell is touched.
  if (a.magnitude >= kLimit) type_limit(TYPE_MONEY);
  Cell cell = make_cell(TYPE_MONEY);
  // The sign is cleared for a zero magnitude, which keeps -$0 out of cells.
  set_sign(&cell, a.negative && a.magnitude != 0);
  set_currency(&cell, a.currency);
  pack(a.magnitude, digits(&cell));
  return cell;
}

// Zero counts as one digit, and 12345 gives 5. The multiply guard in do_math uses this count.
int significant_digits(Magnitude m) {
  int count = 1;
  while (m >= 10) {
    m /= 10;
    ++count;
  }
  return count;
}

// Digits are collected least significant first and then reversed. The do-while makes 0 give "0".
// The 48-byte buffer is more than the 39 digits of the largest 128-bit value.
std::string decimal_text(Magnitude m) {
  char buffer[48];
  int n = 0;
  do {
    buffer[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  return std::string(std::make_reverse_iterator(buffer + n), std::make_reverse_iterator(buffer));
}

// --- Currencies ------------------------------------------------------------------------------

bool list_installed() { return installed_list.is(TYPE_BLOCK); }

// When a list is installed, its length (from the block's index) sets the count. A negative length
// counts as 0, so then no currency index is valid.
uint32_t currency_count() {
  if (!list_installed()) return static_cast<uint32_t>(std::size(kBuiltInCodes));
  int32_t length = block::rs_length(&installed_list);
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

// Only ASCII letters are folded, so "usd" matches "USD". Codes of different lengths never match.
bool same_code(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// --- Conversions from doubles ---------------------------------------------------------------

enum class FloatFit : uint8_t { kExact, kTooPrecise, kOutOfRange };

// The amount of a double's shortest decimal text, its fraction cut to five
// digits; tells whether digits were cut or the double has no amount.
FloatFit decimal_of(double value, Amount* out) {
  *out = Amount{};
  // Non-finite values, magnitudes of 1e17 and above, and nonzero magnitudes below 0.00001 have no
  // amount.
  if (!std::isfinite(value) || float_too_large(value) || float_too_small(value)) return FloatFit::kOutOfRange;
  // Zero returns at once with the cleared Amount and needs no digit text.
  if (value == 0.0) return FloatFit::kExact;
  // The code treats position as the number of integer digits. For example, 123.456 gives text
  // "123456" at position 3, so the integer part is 123 and the fraction text is "456". For 0.0025,
  // text "25" at position -2 gives the fraction text "0025".
  float_type::Digits d = float_type::to_digits(value, 0, false);
  std::string_view text = d.view();
  int32_t length = static_cast<int32_t>(text.size());
  Magnitude integer_part = 0;
  std::string fraction;
  if (d.position > 0) {
    for (int32_t i = 0; i < d.position; ++i) integer_part = integer_part * 10 + (i < length ? text[i] - '0' : 0);
    if (d.position < length) fraction = text.substr(static_cast<size_t>(d.position));
  } else {
    fraction.assign(static_cast<size_t>(-d.position), '0');
    fraction += text;
  }
  Magnitude fraction_part = 0;
  // The first five fraction digits are taken and padded with zeros, and the rest are cut, not
  // rounded. "456" becomes 45600, so 123.456 ends as the magnitude 12345600.
  for (int i = 0; i < kFractionDigits; ++i)
    fraction_part = fraction_part * 10 + (i < static_cast<int>(fraction.size()) ? fraction[i] - '0' : 0);
  out->magnitude = integer_part * kUnit + fraction_part;
  out->negative = d.negative && out->magnitude != 0;
  // A double such as 0.123456 yields the magnitude 12345, reported as kTooPrecise because its
  // sixth digit was cut.
  return fraction.size() > static_cast<size_t>(kFractionDigits) ? FloatFit::kTooPrecise : FloatFit::kExact;
}

// make and to pass strict, so a too-precise double is refused there. Arithmetic operands pass
// false and are silently cut to five fraction digits.
Amount amount_of_float(double value, bool strict) {
  Amount a;
  FloatFit fit = decimal_of(value, &a);
  if (fit == FloatFit::kOutOfRange || (strict && fit == FloatFit::kTooPrecise))
    bad_make_arg(float_type::make(value));
  return a;
}

// The value is widened to int64 before it is negated, since negating INT32_MIN overflows int32.
// For example, -3 gives negative with magnitude 300000.
Amount amount_of_integer(int32_t value) {
  Amount a;
  a.negative = value < 0;
  a.magnitude = static_cast<Magnitude>(value < 0 ? -static_cast<int64_t>(value) : static_cast<int64_t>(value)) * kUnit;
  return a;
}

// --- Comparison of amounts -------------------------------------------------------------------

int32_t amount_sign(const Amount& a) { return a.magnitude == 0 ? 0 : a.negative ? -1 : 1; }

// Signs are compared first. Between two negatives a larger magnitude is the smaller value, so -5
// against -3 answers -1. Currencies are not looked at here.
int32_t compare_amounts(const Amount& a, const Amount& b) {
  int32_t sa = amount_sign(a), sb = amount_sign(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  if (a.magnitude == b.magnitude) return 0;
  bool less = a.magnitude < b.magnitude;
  if (sa < 0) less = !less;
  return less ? -1 : 1;
}

}  // namespace

// --- Cell fields -----------------------------------------------------------------------------

const uint8_t* digits(const Cell& cell) { return reinterpret_cast<const uint8_t*>(&cell) + kDigitOffset; }
uint8_t* digits(Cell* cell) { return reinterpret_cast<uint8_t*>(cell) + kDigitOffset; }

// All-zero digits mean a zero amount whatever the sign bit says. set_cell relies on this to clear
// the sign.
bool digits_zero(const uint8_t* digit_bytes) {
  for (int i = 0; i < kDigitBytes; ++i)
    if (digit_bytes[i] != 0) return false;
  return true;
}

// --- Currencies ------------------------------------------------------------------------------

std::string currency_code(uint32_t index) {
  // Indexes are 1-based. Index 0 and indexes past the current count give an empty code, and
  // amount_text then shows no code.
  if (index == 0 || index > currency_count()) return {};
  if (!list_installed()) return kBuiltInCodes[index - 1];
  // The installed block is counted from its own index, data1, not from its head.
  const Cell* code = block::rs_abs_at(&installed_list, installed_list.data1 + index - 1);
  // A list entry that is not a word kind yields an empty code rather than an error.
  if (!word::is_any_word(code->type())) return {};
  return std::string(symbol::name(word::symbol_of(*code)));
}

// This is a linear, case-insensitive search. The first matching index wins, and an empty or
// unknown code answers -1.
int32_t currency_code_index(std::string_view code) {
  if (code.empty()) return -1;
  uint32_t count = currency_count();
  for (uint32_t i = 1; i <= count; ++i)
    if (same_code(code, currency_code(i))) return static_cast<int32_t>(i);
  return -1;
}

// Any word kind is accepted, so 'USD and USD: name the same currency.
int32_t currency_word_index(const Cell& word) {
  if (!word::is_any_word(word.type())) return -1;
  return currency_code_index(symbol::name(word::symbol_of(word)));
}

// The rooted cell is the static itself, so its address stays valid across later installs.
void set_currency_list(const Cell& block) {
  if (!installed_list_rooted) {
    collector::add_global_root(&installed_list);
    installed_list_rooted = true;
  }
  installed_list = block;
}

// This answers none until set_currency_list has been called.
Cell currency_list() { return installed_list; }

// No range check is made here; amount_text clamps the count when it shows an amount.
void set_form_digits(int32_t count) { shown_fraction_digits = count; }

// --- Construction ------------------------------------------------------------------------

Cell* set_cell(Cell* cell, bool negative, uint32_t currency, const uint8_t* digit_bytes) {
  // The new-line marker is carried over because the cell is rebuilt from scratch. The sign is
  // decided from the new digits, so a zero result is never negative.
  uint32_t new_line = cell->header & flags::kNewLine;
  *cell = make_cell(TYPE_MONEY);
  cell->header |= new_line;
  set_currency(cell, currency);
  std::memcpy(digits(cell), digit_bytes, kDigitBytes);
  set_sign(cell, negative && !digits_zero(digit_bytes));
  return cell;
}

// Bad input makes this answer false rather than raise, which leaves the choice of error to the
// caller. Currency 0 (none) is accepted; an index past the list is not.
bool make_from_digits(Cell* cell, bool negative, uint32_t currency, std::string_view integer_digits,
                      std::string_view fraction_digits) {
  if (currency > currency_count()) return false;
  Magnitude integer_part = 0;
  int significant = 0;
  for (char c : integer_digits) {
    // The "'" group separators are skipped in both the integer and the fraction digits.
    if (c == '\'') continue;
    if (c < '0' || c > '9') return false;
    // Leading zeros do not count toward kIntegerDigits, so "00012" has two significant digits.
    if (significant == 0 && c == '0') continue;
    if (++significant > kIntegerDigits) return false;
    integer_part = integer_part * 10 + static_cast<Magnitude>(c - '0');
  }
  Magnitude fraction_part = 0;
  int taken = 0;
  for (char c : fraction_digits) {
    if (c == '\'') continue;
    if (c < '0' || c > '9') return false;
    // Fraction digits past the fifth are still checked as digits but are otherwise dropped.
    if (taken < kFractionDigits) {
      fraction_part = fraction_part * 10 + static_cast<Magnitude>(c - '0');
      ++taken;
    }
  }
  // The fraction is scaled up to five places, so "5" becomes 50000.
  for (; taken < kFractionDigits; ++taken) fraction_part *= 10;
  Amount a;
  // For example, integer "12" and fraction "5" give 12 * 100000 + 50000 = 1250000, which is $12.5.
  a.magnitude = integer_part * kUnit + fraction_part;
  a.negative = negative;
  a.currency = currency;
  uint32_t new_line = cell->header & flags::kNewLine;
  *cell = write(a);
  cell->header |= new_line;
  return true;
}

Cell from_integer(int32_t value) { return write(amount_of_integer(value)); }

Cell from_float(double value, bool strict) { return write(amount_of_float(value, strict)); }

// Any double of this size or more would need more than seventeen integer digits, so it has no
// amount.
bool float_too_large(double value) { return std::fabs(value) >= 1e17; }
// A nonzero value this small would become zero units, so it is refused as having no amount.
bool float_too_small(double value) { return value != 0.0 && std::fabs(value) < 1e-5; }

// --- Reading -----------------------------------------------------------------------------

int32_t to_integer(const Cell& cell) {
  // The fraction is cut toward zero, so -$3.7 gives -3.
  Amount a = read(cell);
  Magnitude integer_part = a.magnitude / kUnit;
  // The bound is asymmetric so that -$2147483648 still fits in an int32.
  Magnitude bound = a.negative ? Magnitude{2147483648u} : Magnitude{2147483647u};
  if (integer_part > bound) type_limit(TYPE_INTEGER);
  int64_t value = static_cast<int64_t>(integer_part);
  // The negation is done in int64, so 2147483648 is negated without overflow before the narrowing.
  return static_cast<int32_t>(a.negative ? -value : value);
}

double to_float(const Cell& cell) {
  // The nearest double to the decimal text, rounded once.
  Amount a = read(cell);
  // The amount is spelled out as decimal text, for example "-12.00500", so the double comes from a
  // single rounding in the parser.
  std::string text = a.negative ? "-" : "";
  text += decimal_text(a.magnitude / kUnit);
  std::string fraction = decimal_text(a.magnitude % kUnit);
  text += '.';
  // Leading zeros are restored in the fraction. For example, the magnitude 1200500 splits into
  // "12" and "500", which is padded to "00500".
  text.append(static_cast<size_t>(kFractionDigits) - fraction.size(), '0');
  text += fraction;
  int32_t remainder = 0;
  return float_type::parse(text.data(), text.data() + text.size(), 0, &remainder);
}

int32_t sign(const Cell& cell) { return amount_sign(read(cell)); }

// --- Text --------------------------------------------------------------------------------

std::string amount_text(const Cell& cell, bool all, bool group) {
  // The text is laid out as the sign, the currency code (if any), "$", the integer digits and then
  // the fraction.
  Amount a = read(cell);
  std::string text;
  if (a.negative) text += '-';
  if (a.currency != 0) text += currency_code(a.currency);
  text += '$';
  std::string integer_digits = decimal_text(a.magnitude / kUnit);
  size_t count = integer_digits.size();
  for (size_t i = 0; i < count; ++i) {
    text += integer_digits[i];
    // A "'" follows a digit when the count of digits after it is a positive multiple of three, so
    // 1234567 becomes 1'234'567.
    if (group && i + 1 < count && (count - 1 - i) % 3 == 0) text += '\'';
  }
  // Digits are cut, not rounded: with two shown digits, $1.23999 forms as $1.23.
  int32_t shown = all || shown_fraction_digits > kFractionDigits ? kFractionDigits : shown_fraction_digits;
  if (shown >= 1) {
    std::string fraction = decimal_text(a.magnitude % kUnit);
    fraction.insert(0, static_cast<size_t>(kFractionDigits) - fraction.size(), '0');
    text += '.';
    text.append(fraction, 0, static_cast<size_t>(shown));
  }
  return text;
}

// This answers the remaining part budget after the text is appended. The result may be negative;
// the append itself is not limited by part.
int32_t form_amount(const Cell& cell, Cell* output, int32_t part, bool all, bool group) {
  std::string text = amount_text(cell, all, group);
  string::concatenate_literal_part(output, text.data(), static_cast<uint32_t>(text.size()));
  return part - static_cast<int32_t>(text.size());
}

// --- Arithmetic ----------------------------------------------------------------------------

namespace {

// Integers convert exactly. Floats and percents go through the double conversion without strict,
// so digits past the fifth fraction place are cut. Any other type raises invalid-type.
Amount operand(const Cell& value) {
  switch (value.type()) {
    case TYPE_MONEY: return read(value);
    case TYPE_INTEGER: return amount_of_integer(integer::get(value));
    case TYPE_FLOAT:
    case TYPE_PERCENT: return amount_of_float(value.as_double(), false);
    default: invalid_type(value.type());
  }
}

// Both magnitudes are below kLimit, so the signed 128-bit sum cannot overflow. The result has
// currency 0, and do_math sets the currency afterwards.
Amount add_amounts(const Amount& a, const Amount& b) {
  Signed sum = (a.negative ? -static_cast<Signed>(a.magnitude) : static_cast<Signed>(a.magnitude)) +
               (b.negative ? -static_cast<Signed>(b.magnitude) : static_cast<Signed>(b.magnitude));
  Amount result;
  result.negative = sum < 0;
  result.magnitude = static_cast<Magnitude>(sum < 0 ? -sum : sum);
  return result;
}

}  // namespace

// The two operands are the first two stack arguments. The left argument cell is overwritten with
// the result and returned.
Cell* do_math(int32_t op) {
  Cell* left = stack::arguments();
  Cell* right = left + 1;
  bool left_money = left->is(TYPE_MONEY);
  bool right_money = right->is(TYPE_MONEY);
  // Only add through remainder are handled. Any other op is refused.
  if (op < kOpAdd || op > kOpRemainder) invalid_type(TYPE_MONEY);
  // Money times money is refused; a number times money, on either side, is allowed.
  if (op == kOpMultiply && left_money && right_money) invalid_type(TYPE_MONEY);
  // Dividing a plain number by money, or taking its remainder by money, is refused.
  if ((op == kOpDivide || op == kOpRemainder) && !left_money && right_money) invalid_type(TYPE_MONEY);
  Amount a = operand(*left);
  Amount b = operand(*right);
  // Two different real currencies raise wrong-denom. An amount without a currency mixes freely
  // with any currency.
  if (a.currency != 0 && b.currency != 0 && a.currency != b.currency)
    fire(ErrorId::script_wrong_denom, left, right);

  Amount result;
  switch (op) {
    case kOpAdd: result = add_amounts(a, b); break;
    // Subtraction is addition of the right amount with its sign flipped. add_amounts drops the
    // sign of a zero result.
    case kOpSubtract: {
      Amount negated = b;
      negated.negative = !b.negative;
      result = add_amounts(a, negated);
      break;
    }
    case kOpMultiply:
      // When either magnitude is zero, the default result of zero is kept.
      if (a.magnitude != 0 && b.magnitude != 0) {
        // More than 28 significant digits between them always leave the
        // seventeen integer places (and would overflow the product).
        if (significant_digits(a.magnitude) + significant_digits(b.magnitude) > 28) type_limit(TYPE_MONEY);
        // Both operands carry five fraction digits, so the product is scaled back once, with
        // truncation. For example, 150000 * 250000 / 100000 = 375000, so $1.5 * 2.5 is $3.75.
        result.magnitude = a.magnitude * b.magnitude / kUnit;
        result.negative = a.negative != b.negative;
      }
      break;
    case kOpDivide:
      if (b.magnitude == 0) fire(ErrorId::math_zero_divide);
      // The dividend is scaled up first to keep five fraction digits. For example, $10 / 4 gives
      // 1000000 * 100000 / 400000 = 250000, which is $2.5. Further digits are cut.
      result.magnitude = a.magnitude * kUnit / b.magnitude;
      result.negative = a.negative != b.negative;
      break;
    default:  // remainder
      if (b.magnitude == 0) fire(ErrorId::math_zero_divide);
      // The remainder takes the dividend's sign: -$7 remainder $2 is -$1.
      result.magnitude = a.magnitude % b.magnitude;
      result.negative = a.negative;
  }
  // The result takes the right operand's currency when it has one, else the left's.
  result.currency = b.currency != 0 ? b.currency : a.currency;
  // Packing happens before the left cell is changed, so an overflow raises type-limit with the
  // operands still intact.
  Cell packed = write(result);
  // Money divided by money gives a plain float, so $10 / $4 is 2.5. The sign bit and data1 (which
  // hold money fields) are cleared before the double is stored.
  if (op == kOpDivide && left_money && right_money) {
    left->set_type(TYPE_FLOAT);
    left->header &= ~kSignBit;
    left->data1 = 0;
    left->set_double(to_float(packed));
    return left;
  }
  // The result keeps the new-line marker that the left operand had.
  uint32_t new_line = left->header & flags::kNewLine;
  *left = packed;
  left->header |= new_line;
  return left;
}

namespace {

// --- Actions ------------------------------------------------------------------------------

Cell* add() { return do_math(kOpAdd); }
Cell* subtract() { return do_math(kOpSubtract); }
Cell* multiply() { return do_math(kOpMultiply); }
Cell* divide() { return do_math(kOpDivide); }
Cell* remainder() { return do_math(kOpRemainder); }

// Only the sign bit is cleared. The digits and currency stay as they were.
Cell* absolute() {
  Cell* value = stack::arguments();
  set_sign(value, false);
  return value;
}

// A zero amount stays unsigned; any other amount has its sign flipped.
Cell* negate(Cell* number) {
  Amount a = read(*number);
  set_sign(number, a.magnitude != 0 && !a.negative);
  return stack::set_result(*number);
}

// Only the integer part decides parity, so $3.5 is odd and -$2.9 is even.
bool odd(const Cell& value) { return (read(value).magnitude / kUnit) % 2 != 0; }
Cell* even_q(Cell* number) { return logic::box(!odd(*number)); }
Cell* odd_q(Cell* number) { return logic::box(odd(*number)); }

// --- Text ---------------------------------------------------------------------------------

int32_t form(Cell* value, Cell* buffer, Cell*, int32_t part) { return form_amount(*value, buffer, part, false, true); }

// mold never groups digits, so its output stays readable as a literal. all shows all five fraction
// digits.
int32_t mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell*, int32_t part, int32_t) {
  return form_amount(*value, buffer, part, all, false);
}

// --- make and to --------------------------------------------------------------------------

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Text converted to money!: an optional sign, an optional currency code of
// three letters before a "$" (the "$" is optional without one), then the
// amount: digits with "'" group separators and at most one "." for the
// fraction, of at most five digits. A "'" never stands first after the
// "$", next to another "'", last, or in the fraction; a "." never stands
// right after the "$" or a "'", nor last. Anything else (exponents, blanks,
// a decimal comma) is no money text.
Cell from_text(const Cell& spec) {
  // The text is validated in full before any digits are turned into an amount.
  std::string text = string::to_std_string(spec);
  std::string_view rest = text;
  if (rest.empty()) bad_to_arg(spec);
  bool negative = false;
  if (rest.front() == '+' || rest.front() == '-') {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  uint32_t currency = 0;
  bool dollar = false;
  if (!rest.empty() && is_letter(rest.front())) {
    // A letter must begin exactly three letters followed by "$" and at least one more character,
    // as in "USD$1". Shorter forms are refused.
    if (rest.size() < 5 || !is_letter(rest[1]) || !is_letter(rest[2]) || rest[3] != '$') bad_to_arg(spec);
    int32_t index = currency_code_index(rest.substr(0, 3));
    // A code that is not in the current list is refused, not treated as no currency.
    if (index < 0) bad_to_arg(spec);
    currency = static_cast<uint32_t>(index);
    rest.remove_prefix(4);
    dollar = true;
  } else if (!rest.empty() && rest.front() == '$') {
    rest.remove_prefix(1);
    dollar = true;
  }
  // A bare sign, "$" or code with nothing after it is refused here.
  if (rest.empty()) bad_to_arg(spec);
  size_t dot = std::string_view::npos;
  bool any_digit = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool first = i == 0;
    bool last = i + 1 == rest.size();
    // At the first position, "before" is "$" only when a "$" was consumed, so "$'1" and "$.5" are
    // refused. With no "$", a leading "." is allowed, as in ".5".
    char before = first ? (dollar ? '$' : '\0') : rest[i - 1];
    if (c >= '0' && c <= '9') {
      any_digit = true;
    } else if (c == '\'') {
      // "'" is refused right after "$" or another "'", at the end, and after the ".". A leading
      // "'" with no "$" passes this check.
      if (before == '$' || before == '\'' || last || dot != std::string_view::npos) bad_to_arg(spec);
    } else if (c == '.') {
      // A second ".", a trailing ".", and a "." right after "$" or "'" are refused.
      if (before == '$' || before == '\'' || last || dot != std::string_view::npos) bad_to_arg(spec);
      dot = i;
    } else {
      bad_to_arg(spec);
    }
  }
  if (!any_digit) bad_to_arg(spec);
  // Without a ".", substr(0, npos) takes all of rest as integer digits.
  std::string_view integer_digits = rest.substr(0, dot);
  std::string_view fraction_digits = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  // More fraction digits than an amount holds are refused, as the lexer
  // refuses them, rather than cut.
  if (fraction_digits.size() > static_cast<size_t>(kFractionDigits)) bad_to_arg(spec);
  // make_from_digits still refuses more than kIntegerDigits significant integer digits, or a
  // currency index past the list.
  Cell made = make_cell(TYPE_UNSET);
  if (!make_from_digits(&made, negative, currency, integer_digits, fraction_digits)) bad_to_arg(spec);
  return made;
}

Cell convert(const Cell& spec) {
  switch (spec.type()) {
    case TYPE_MONEY: return spec;
    case TYPE_INTEGER: return from_integer(integer::get(spec));
    case TYPE_FLOAT:
    // to passes strict, so a double that needs more than five fraction digits is refused instead
    // of cut.
    case TYPE_PERCENT: return from_float(spec.as_double(), true);
    default:
      // All string-like types are parsed as money text. Every other type raises bad-to-arg.
      if (string::is_string_like(spec.type())) return from_text(spec);
      bad_to_arg(spec);
  }
}

// [currency] amount [units of 0.00001 after an integer amount].
Cell from_block(const Cell& spec) {
  // The block must hold one to three values, counted from its index.
  int32_t length = block::rs_length(&spec);
  if (length < 1 || length > 3) bad_make_arg(spec);
  const Cell* values = block::rs_abs_at(&spec, spec.data1);
  // The values are copied out, so nothing later holds a pointer into the block's buffer.
  Cell items[3];
  std::copy(values, values + length, items);
  int32_t at = 0;
  uint32_t currency = 0;
  // A leading word must name a known currency and be followed by an amount; a word alone is
  // refused.
  if (items[0].is(TYPE_WORD)) {
    int32_t index = currency_word_index(items[0]);
    if (index < 0 || length < 2) bad_make_arg(spec);
    currency = static_cast<uint32_t>(index);
    at = 1;
  }
  Amount a;
  const Cell& amount = items[at];
  if (amount.is(TYPE_INTEGER)) {
    a = amount_of_integer(integer::get(amount));
    if (at + 1 < length) {
      const Cell& units = items[at + 1];
      // Units must be an integer from 0 to 99999, and nothing may follow them. So [USD 12 50000]
      // is accepted and [12 50000 1] is refused.
      if (!units.is(TYPE_INTEGER) || integer::get(units) < 0 || integer::get(units) > 99999 || at + 2 < length)
        bad_make_arg(spec);
      // The units take the amount's sign: [-12 50000] is -12.5.
      a.magnitude += static_cast<Magnitude>(integer::get(units));
    }
  } else if (amount.is(TYPE_FLOAT)) {
    // A float amount cannot take units.
    if (at + 1 < length) bad_make_arg(spec);
    a = amount_of_float(amount.as_double(), true);
  } else {
    bad_make_arg(spec);
  }
  // The currency is set last, so every amount form shares it.
  a.currency = currency;
  return write(a);
}

Cell* to(Cell*, Cell* spec, TypeId) { return stack::set_result(convert(*spec)); }

// A currency word on its own gives a zero amount in that currency, so make money! 'usd forms as
// USD$0.00.
Cell* make(Cell*, Cell* spec, TypeId) {
  if (spec->is(TYPE_WORD)) {
    int32_t index = currency_word_index(*spec);
    if (index < 0) bad_make_arg(*spec);
    Amount zero;
    zero.currency = static_cast<uint32_t>(index);
    return stack::set_result(write(zero));
  }
  // A block or paren goes through from_block. Everything else is converted the same way as to.
  if (spec->is(TYPE_BLOCK) || spec->is(TYPE_PAREN)) return stack::set_result(from_block(*spec));
  return stack::set_result(convert(*spec));
}

// --- Comparison -------------------------------------------------------------------------

bool strict_operator(int32_t op) { return op == kCmpStrictEqual || op == kCmpSame || op == kCmpFind; }
bool ordering_operator(int32_t op) { return op >= kCmpLesser && op <= kCmpGreaterOrEqual; }

// Ordering across two real currencies raises wrong-denom. Sorting puts amounts without a currency
// first, then orders by code text. Strict tests need the same currency, and 1 means unequal. Plain
// equality treats two real currencies as unequal. Otherwise the amounts decide.
int32_t compare_money(const Cell& value1, const Cell& value2, int32_t op) {
  Amount a = read(value1), b = read(value2);
  if (ordering_operator(op)) {
    if (a.currency != 0 && b.currency != 0 && a.currency != b.currency) {
      Cell x = value1, y = value2;
      fire(ErrorId::script_wrong_denom, &x, &y);
    }
  } else if (op == kCmpSort || op == kCmpCaseSort) {
    if (a.currency != b.currency) {
      if (a.currency == 0 || b.currency == 0) return a.currency == 0 ? -1 : 1;
      int c = currency_code(a.currency).compare(currency_code(b.currency));
      if (c != 0) return c < 0 ? -1 : 1;
    }
  } else if (strict_operator(op)) {
    if (a.currency != b.currency) return 1;
  } else if (a.currency != 0 && b.currency != 0 && a.currency != b.currency) {
    return 1;
  }
  return compare_amounts(a, b);
}

// A money! on the left of every comparison, also when a number on the left
// handed the comparison over (with the operands swapped): nothing here
// hands it back.
int32_t compare(Cell* value1, Cell* value2, int32_t op) {
  // Strict comparisons never match money against another type.
  if (strict_operator(op) && !value2->is(TYPE_MONEY)) return 1;
  switch (value2->type()) {
    case TYPE_MONEY: return compare_money(*value1, *value2, op);
    // Integers convert exactly, so $3 equals 3.
    case TYPE_INTEGER: return compare_amounts(read(*value1), amount_of_integer(integer::get(*value2)));
    case TYPE_FLOAT:
    case TYPE_PERCENT: {
      // A double with an exact amount compares as decimals; any other
      // (too large, too small, too precise, not finite) as doubles.
      double x = value2->as_double();
      // For example, 0.5 converts exactly and compares as $0.5, while 0.123456 is too precise and
      // both sides compare as doubles.
      Amount b;
      if (decimal_of(x, &b) == FloatFit::kExact) return compare_amounts(read(*value1), b);
      return float_type::compare_numbers(to_float(*value1), x, op);
    }
    // Other types answer kNotComparable for the caller to handle.
    default: return kNotComparable;
  }
}

// --- Access -------------------------------------------------------------------------------

// 1 for code (or 1), 2 for amount (or 2), 0 otherwise.
int32_t field_of(const Cell& element) {
  // Only the integers 1 and 2 select a field. Any other integer answers 0.
  if (element.is(TYPE_INTEGER)) {
    int32_t n = integer::get(element);
    return n == 1 || n == 2 ? n : 0;
  }
  if (!word::is_any_word(element.type())) return 0;
  uint32_t symbol = symbol::resolve(word::symbol_of(element));
  if (symbol == symbol::resolve(runtime_words::code)) return 1;
  if (symbol == symbol::resolve(runtime_words::amount)) return 2;
  return 0;
}

// Field 1 gives the currency as a word, or none when there is no currency or its code is empty.
// Field 2 gives the amount with no currency and no new-line marker.
Cell field_value(const Cell& value, int32_t field) {
  if (field == 1) {
    uint32_t index = currency_index(value);
    if (index == 0) return none::value;
    std::string code = currency_code(index);
    if (code.empty()) return none::value;
    Cell word = make_cell(TYPE_UNSET);
    word::make_at(symbol::make(code), &word);
    return word;
  }
  Cell amount = value;
  set_currency(&amount, 0);
  clear_new_line(&amount);
  return amount;
}

// Money fields are read-only, so any set-path raises bad-path-set. An unknown field raises
// invalid-path.
Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, int32_t, bool, bool, bool) {
  if (value != nullptr) fire(ErrorId::script_bad_path_set, path, element);
  int32_t field = field_of(*element);
  if (field == 0) fire(ErrorId::script_invalid_path, path, element);
  return stack::push(field_value(*parent, field));
}

// A boxed selector such as a word is used as given. Otherwise the integer index is boxed so both
// forms share field_of.
Cell* pick(Cell* value, int32_t index, Cell* boxed) {
  Cell selector = boxed != nullptr ? *boxed : integer::make(index);
  int32_t field = field_of(selector);
  // An unknown selector raises out-of-range naming the selector.
  if (field == 0) fire(ErrorId::script_out_of_range, &selector);
  return stack::set_result(field_value(*value, field));
}

// --- Rounding -----------------------------------------------------------------------------

Cell* round(Cell* value, int to, int even, int down, int half_down, int floor, int ceiling, int half_ceiling) {
  // A zero amount is answered unchanged whatever refinements are given.
  Amount a = read(*value);
  if (a.magnitude == 0) return stack::set_result(*value);
  Magnitude scale = kUnit;
  // A non-negative "to" is the stack argument slot of the /to scale. Without it the scale is one
  // whole unit, 100000.
  if (to >= 0) {
    const Cell& given = stack::arguments()[to];
    switch (given.type()) {
      // The scale keeps its magnitude only; its sign and currency are ignored.
      case TYPE_MONEY: scale = read(given).magnitude; break;
      case TYPE_INTEGER: scale = amount_of_integer(integer::get(given)).magnitude; break;
      case TYPE_FLOAT: scale = amount_of_float(given.as_double(), true).magnitude; break;
      default: {
        Cell call = error_value::call_word();
        Cell datatype = datatype::make(given.type());
        fire(ErrorId::script_not_related, &call, &datatype);
      }
    }
    // A zero scale leaves the value unchanged.
    if (scale == 0) return stack::set_result(*value);
  }
  // For example, $1.23456 to $0.01: the scale is 1000 and rest is 456, so lower is 123000 and
  // upper is 124000. Since 912 < 1000, it rounds down to $1.23.
  Magnitude rest = a.magnitude % scale;
  if (rest == 0) return stack::set_result(*value);
  bool positive = !a.negative;
  Magnitude lower = a.magnitude - rest;
  Magnitude upper = lower + scale;
  bool up;
  // The refinements are tried in a fixed order: down, floor and ceiling first, then nearest, with
  // half_even, half_down and half_ceiling used only on exact ties.
  if (down >= 0) {
    up = false;
  } else if (floor >= 0) {
    // Magnitudes are rounded, so floor moves negatives up in magnitude: -$1.5 floors to -$2.
    up = !positive;
  } else if (ceiling >= 0) {
    up = positive;
  } else if (rest * 2 != scale) {
    up = rest * 2 > scale;
  } else if (even >= 0) {
    // A tie goes to the even multiple of the scale: $2.5 gives quotient 2 and stays at $2, while
    // $3.5 gives 3 and goes up to $4.
    up = (a.magnitude / scale) % 2 != 0;
  } else if (half_down >= 0) {
    up = false;
  } else if (half_ceiling >= 0) {
    up = positive;
  } else {
    // The default sends a tie away from zero: -$2.5 rounds to -$3.
    up = true;
  }
  a.magnitude = up ? upper : lower;
  // Rounding up can reach kLimit, in which case write raises type-limit.
  Cell rounded = write(a);
  rounded.header |= value->header & flags::kNewLine;
  return stack::set_result(rounded);
}

// --- Random -------------------------------------------------------------------------------

Cell* random(Cell* value, int seed, int, int) {
  // /seed folds all three data words and the sign bit into one seed and answers unset.
  if (seed >= 0) {
    uint32_t mixed = value->data1 ^ value->data2 ^ value->data3 ^ (value->header & kSignBit);
    random::seed(static_cast<int32_t>(mixed));
    return unset::set_result();
  }
  // Digit by digit from the most significant: while the drawn prefix equals
  // the value's, a digit is drawn up to the value's digit, and drawing the
  // value's digit itself is kept only rarely, so the value is a very
  // unlikely result; once below, every digit is free.
  const uint8_t* bytes = digits(*value);
  uint8_t drawn[kDigitBytes] = {};
  bool bounded = true;
  for (int position = 0; position < kDigitCount; ++position) {
    // Even positions read the high nibble and odd positions the low nibble, so the value's digits
    // are walked most significant first.
    int limit = position % 2 == 0 ? bytes[position / 2] >> 4 : bytes[position / 2] & 15;
    int digit;
    if (!bounded) {
      digit = random::rand() % 10;
    } else if (limit == 0) {
      digit = 0;  // no other choice
    } else {
      for (;;) {
        digit = random::rand() % (limit + 1);
        if (digit != limit) {
          bounded = false;
          break;
        }
        // A draw equal to the limit is kept only when two further draws agree modulo 1000;
        // otherwise the loop draws again.
        if (random::rand() % 1000 == random::rand() % 1000) break;
      }
    }
    drawn[position / 2] |= static_cast<uint8_t>(position % 2 == 0 ? digit << 4 : digit);
  }
  Cell result = *value;
  // The drawn digits keep the value's sign and currency. An all-zero draw loses the sign through
  // set_cell.
  set_cell(&result, sign_bit(*value), currency_index(*value), drawn);
  return stack::set_result(result);
}

}  // namespace

// Each money! action listed here is bound to its handler in this file, and the record is then
// registered.
void init() {
  DatatypeRecord record(TYPE_MONEY, 0, "money!");
  record.handle<Action::make>(make)
      .handle<Action::random>(random)
      .handle<Action::to>(to)
      .handle<Action::form>(form)
      .handle<Action::mold>(mold)
      .handle<Action::eval_path>(eval_path)
      .handle<Action::compare>(compare)
      .handle<Action::absolute>(absolute)
      .handle<Action::add>(add)
      .handle<Action::divide>(divide)
      .handle<Action::multiply>(multiply)
      .handle<Action::negate>(negate)
      .handle<Action::remainder>(remainder)
      .handle<Action::round>(round)
      .handle<Action::subtract>(subtract)
      .handle<Action::even_q>(even_q)
      .handle<Action::odd_q>(odd_q)
      .handle<Action::pick>(pick);
  register_datatype(record);
}

}  // namespace kel::money

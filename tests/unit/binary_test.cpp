// binary!: the text form, the base 2/16/58/64 codecs, conversions, the
// byte-level editing actions, trim, the bitwise actions and comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/binary_codecs.h"
#include "datatypes/tuple.h"
#include "literal_helpers.h"
#include "runtime/string_units.h"

namespace kel {
namespace {

using namespace literal_testing;

class BinaryTest : public LiteralTest {};

// A binary of count bytes 0, 1, 2 ...
Cell counting(uint32_t count) {
  // Byte i holds i cut to eight bits, so past 255 the count wraps: byte 256 is 00 again, which
  // matches what hex_digits writes for 256.
  std::vector<uint8_t> bytes(count);
  for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
  // load_bytes answers a pointer, and the cell it points at is copied out so callers get a plain
  // value.
  return *binary::load_bytes(bytes.data(), count);
}

// Writes two upper-case hex digits for each value in [from, to), the same case mold uses; for
// example hex_digits(30, 32) gives "1E1F". Only the low byte of each value counts, because both
// digits are masked to four bits.
std::string hex_digits(uint32_t from, uint32_t to) {
  std::string text;
  const char* digits = "0123456789ABCDEF";
  for (uint32_t i = from; i < to; ++i) {
    text += digits[(i >> 4) & 15];
    text += digits[i & 15];
  }
  return text;
}

// Calls mold_bytes directly so the tests can set only, flat, the part limit and the indent level,
// which the plain mold helper does not pass. The text is built in a new string cell and copied out
// to std::string.
std::string molded(const Cell& value, bool only, bool flat, int32_t part, int32_t indent) {
  Cell* out = string::push_new(64);
  binary::mold_bytes(&value, out, only, flat, part, indent);
  return string::to_std_string(*out);
}

// --- Text ---------------------------------------------------------------------------------

TEST_F(BinaryTest, ShortBinariesMoldOnOneLine) {
  EXPECT_EQ(mold(B({})), "#{}");
  EXPECT_EQ(mold(B({1, 2})), "#{0102}");
  EXPECT_EQ(form(B({0xAB, 0xCD})), "#{ABCD}");
  // The binary starts at index 1, so mold writes only the bytes from there: 01 02 of 09 01 02.
  EXPECT_EQ(mold(B({9, 1, 2}, 1)), "#{0102}");
  // Thirty bytes still go on one line.
  EXPECT_EQ(mold(counting(30)), "#{" + hex_digits(0, 30) + "}");
}

TEST_F(BinaryTest, LongBinariesMoldThirtyTwoBytesALine) {
  // At 31 bytes mold switches to the multi-line layout: a break after "#{", each byte line
  // indented four spaces, and the brace on a line of its own.
  EXPECT_EQ(mold(counting(31)), "#{\n    " + hex_digits(0, 31) + "\n}");
  // Exactly 32 bytes: the closing brace follows the last line's indentation.
  EXPECT_EQ(mold(counting(32)), "#{\n    " + hex_digits(0, 32) + "\n    }");
  // Forty bytes fill one line of 32 bytes (64 hex digits) and a second line of 8.
  EXPECT_EQ(mold(counting(40)), "#{\n    " + hex_digits(0, 32) + "\n    " + hex_digits(32, 40) + "\n}");
  // Indent 1 adds four spaces to each byte line, eight in all, and puts the closing brace at four
  // spaces.
  EXPECT_EQ(molded(counting(40), false, false, 0x7FFFFFFF, 1),
            "#{\n        " + hex_digits(0, 32) + "\n        " + hex_digits(32, 40) + "\n    }");
  // flat keeps every byte on one line, whatever the count.
  EXPECT_EQ(molded(counting(40), false, true, 0x7FFFFFFF, 0), "#{" + hex_digits(0, 40) + "}");
  // only leaves out the #{ and } around the digits.
  EXPECT_EQ(molded(counting(3), true, false, 0x7FFFFFFF, 0), hex_digits(0, 3));
}

TEST_F(BinaryTest, MoldLoadsBackThroughTheLexer) {
  // The lengths cover empty, one line, the 31-byte break, the 32-byte case with the indented
  // brace, and 100 bytes over four lines. Each must read back through the lexer to the same typed
  // mold.
  for (const Cell& b : {B({}), B({1, 2}), counting(31), counting(32), counting(100)})
    EXPECT_EQ(reloaded(b), typed_mold(b));
}

TEST_F(BinaryTest, MoldStopsAtThePartLimit) {
  // The expectations fit a check against the text written so far, made before each byte. With
  // limit 5, "#{01" is 4 characters, so 02 is still written; then "#{0102" is 6 and the rest is
  // skipped. The closing brace still follows.
  EXPECT_EQ(molded(B({1, 2, 3, 4}), false, false, 5, 0), "#{0102}");
  // With limit 2 the opening "#{" alone reaches the limit, so no byte is written.
  EXPECT_EQ(molded(B({1, 2, 3, 4}), false, false, 2, 0), "#{}");
}

// --- Codecs -----------------------------------------------------------------------------------

std::string encoded(char* (*encoder)(char*, const uint8_t*, uint32_t), std::initializer_list<uint8_t> bytes) {
  // Eight characters per byte plus eight gives room for the widest encoder here, base 2, which
  // writes eight digits per byte.
  std::string out(8 * bytes.size() + 8, '\0');
  // Each encoder answers a pointer just past its last character, and the string is cut to that
  // length.
  char* end = encoder(out.data(), bytes.begin(), static_cast<uint32_t>(bytes.size()));
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

// Turns the UTF-8 text into code points through a string cell, packs them into units of one common
// width and decodes them. This way the decoders are tried on one-byte units and on wider units
// alike.
std::string decoded(int32_t base, std::string_view text, uint32_t unit = 1) {
  std::vector<uint32_t> points;
  Cell s = T(TYPE_STRING, text);
  for (uint32_t i = 0; i < string::rs_length(&s); ++i) points.push_back(string::rs_abs_at(&s, i));
  // The width only grows: a point that unit_for says needs more room than the requested unit
  // raises the width for every point.
  for (uint32_t point : points) unit = std::max(unit, unicode::unit_for(point));
  std::vector<uint8_t> units(points.size() * unit + 1);
  for (size_t i = 0; i < points.size(); ++i) unicode::put_char(units.data() + i * unit, unit, points[i]);
  // decode_base takes the count of code points, not of bytes, together with the unit width.
  NodeId node = binary::decode_base(base, units.data(), static_cast<uint32_t>(points.size()), unit);
  // A node of 0 marks text the decoder refused.
  return node == 0 ? "invalid" : mold(binary::make_value(node));
}

TEST_F(BinaryTest, Base64FollowsRfc4648) {
  EXPECT_EQ(encoded(binary::encode_base64, {'a', 'b', 'c'}), "YWJj");
  EXPECT_EQ(encoded(binary::encode_base64, {'a', 'b'}), "YWI=");
  EXPECT_EQ(encoded(binary::encode_base64, {'a'}), "YQ==");
  EXPECT_EQ(encoded(binary::encode_base64, {}), "");
  // FB FF split into six-bit groups is 111110 111111 1111; the last group is padded with two zero
  // bits to 60. That gives indexes 62, 63 and 60, so this case reaches "+", "/" and "8" plus one
  // "=" pad.
  EXPECT_EQ(encoded(binary::encode_base64, {0xFB, 0xFF}), "+/8=");
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"YWJj", "#{616263}"},     {"YWI=", "#{6162}"},         {"YQ==", "#{61}"},
      {"YWI", "#{}"},            {"Y===", "invalid"},         {"YW;comment\nI=", "#{6162}"},
      {"YW'I\r\n=", "#{6162}"},  {"Y\x0BWI=", "invalid"},      {"YW*I=", "invalid"},
      {"", "#{}"},               {"YWJjZA==", "#{61626364}"}, {"YWJj=", "invalid"},
  };
  // The cases show these rules. An unpadded leftover group gives an empty binary, not an error.
  // Text after ";" up to the line end, apostrophes, CR and LF are skipped. A vertical tab, "*",
  // too much padding, or "=" after a complete group makes the text invalid.
  for (const Case& c : cases) EXPECT_EQ(decoded(64, c.text), c.bytes) << c.text;
  EXPECT_EQ(decoded(64, "YW\xC3\xA9I="), "invalid");  // a code point above 127
}

TEST_F(BinaryTest, Base16IsAsciiHexadecimalOnly) {
  // Encoding writes upper-case digits.
  EXPECT_EQ(encoded(binary::encode_base16, {0x00, 0xFF}), "00FF");
  // Lower-case digits and spaces are accepted. A lone trailing digit is dropped, so "ABC" gives
  // AB. Tabs and a ";" comment up to the line end are skipped, and "G" makes the text invalid.
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"00 ff", "#{00FF}"},   {"0G", "invalid"},        {"ABC", "#{AB}"},
      {"a\tb;x\ncd", "#{ABCD}"},
      // Fullwidth digits and U+0130 (whose low seven bits are "0") are no
      // hexadecimal digits.
      {"\xEF\xBC\x90\xEF\xBC\x90", "invalid"},
      {"\xC4\xB0\xC4\xB0", "invalid"},
  };
  // Each case is decoded twice, with one-byte units and with four-byte units, and both results
  // must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(16, c.text), c.bytes) << c.text;
    EXPECT_EQ(decoded(16, c.text, 4), c.bytes) << c.text;
  }
}

TEST_F(BinaryTest, Base2AndBase58) {
  // A5 is 1010 0101, written most significant bit first.
  EXPECT_EQ(encoded(binary::encode_base2, {0xA5}), "10100101");
  EXPECT_EQ(decoded(2, "1010 0101"), "#{A5}");
  // Four bits are not a whole byte, so the text is refused.
  EXPECT_EQ(decoded(2, "1010"), "invalid");
  EXPECT_EQ(decoded(2, "10100102"), "invalid");
  // Each leading zero byte becomes one "1".
  EXPECT_EQ(encoded(binary::encode_base58, {0, 0}), "11");
  // The leading zero gives "1". 255 is 4 × 58 + 23, and digits 4 and 23 of the base 58 alphabet
  // are "5" and "Q".
  EXPECT_EQ(encoded(binary::encode_base58, {0, 0xFF}), "15Q");
  EXPECT_EQ(encoded(binary::encode_base58, {}), "");
  EXPECT_EQ(encoded(binary::encode_base58, {'h', 'e', 'l', 'l', 'o'}), "Cn8eVZg");
  EXPECT_EQ(decoded(58, "15Q"), "#{00FF}");
  // The apostrophe and the trailing CR are skipped.
  EXPECT_EQ(decoded(58, "Cn8e'VZg\r"), "#{68656C6C6F}");
  // 0 is not in the base 58 alphabet.
  EXPECT_EQ(decoded(58, "0"), "invalid");
  EXPECT_EQ(decoded(58, "15Q\xC3\xA9zz"), "invalid");  // no code point above 127 is a digit
  // decode_base answers 0 for base 7.
  EXPECT_EQ(decoded(7, "1"), "invalid");
}

TEST_F(BinaryTest, Base58RoundTripsArbitraryBytes) {
  // The prefixes of this list, from empty to all ten bytes, cover leading, embedded and trailing
  // zeros and bytes with the high bit set.
  std::vector<uint8_t> bytes = {0, 0, 1, 0, 255, 254, 3, 0, 0, 128};
  for (size_t length = 0; length <= bytes.size(); ++length) {
    // Two characters per byte plus two leaves the encoder room for every prefix tried here.
    std::string text(2 * length + 2, '\0');
    char* end = binary::encode_base58(text.data(), bytes.data(), static_cast<uint32_t>(length));
    text.resize(static_cast<size_t>(end - text.data()));
    // decode_base58 is called directly with one-byte units; even the empty text must give a node,
    // not 0.
    NodeId node = binary::decode_base58(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 1);
    ASSERT_NE(node, 0u);
    SeriesBuffer* buffer = memory::buffer_of(node);
    // The decoded buffer from head to tail must equal the prefix exactly, leading zeros included.
    ASSERT_EQ(std::vector<uint8_t>(buffer->head_ptr(), buffer->tail_ptr()),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length)))
        << text;
  }
}

// --- Conversion -------------------------------------------------------------------------------

TEST_F(BinaryTest, ConversionToBytes) {
  // The cases cover each kind of source. Integers become four bytes, most significant first (-1 as
  // FFFFFFFF), and a float its eight IEEE 754 bytes. Strings and chars give their UTF-8 bytes. An
  // issue gives its hex digits read as bytes, dropping a lone trailing digit. A block gives the
  // bytes of each value in turn, with nested blocks flattened. A binary gives its bytes from its
  // index.
  struct Case {
    Cell spec;
    const char* expected;
  } cases[] = {
      {I(1), "binary! #{00000001}"},
      {I(-1), "binary! #{FFFFFFFF}"},
      {F(1.0), "binary! #{3FF0000000000000}"},
      {S("\xC3\xA9"), "binary! #{C3A9}"},
      {make_cell(TYPE_CHAR, 0, 0xE9), "binary! #{C3A9}"},
      {make_cell(TYPE_CHAR, 0, 0x1F600), "binary! #{F09F9880}"},
      {W("ABCD", TYPE_ISSUE), "binary! #{ABCD}"},
      {W("ABC", TYPE_ISSUE), "binary! #{AB}"},
      {W("XY", TYPE_ISSUE), "error invalid-data"},
      {Blk({I(1), S("a"), B({2})}), "binary! #{016102}"},
      {Blk({I(1), Blk({I(2), I(3)})}), "binary! #{010203}"},
      {Blk({None()}), "error bad-to-arg"},
      {B({7, 8, 9}, 1), "binary! #{0809}"},
      {T(TYPE_FILE, "a/b"), "binary! #{612F62}"},
      {None(), "error bad-to-arg"},
  };
  for (const Case& c : cases) EXPECT_EQ(converted<Action::to>(TYPE_BINARY, c.spec), c.expected) << mold(c.spec);
  // The tuple is built from an unset cell that set_rgba fills, and its four components come out as
  // four bytes.
  Cell colour = make_cell(TYPE_UNSET);
  tuple::set_rgba(&colour, 1, 2, 3, 4);
  EXPECT_EQ(converted<Action::to>(TYPE_BINARY, colour), "binary! #{01020304}");
}

// --- Editing ------------------------------------------------------------------------------------

// append or insert with the refinements as the action entry passes them.
std::string added(Action action, const Cell& series, const Cell& value, std::optional<Cell> part = {},
                  std::optional<Cell> dup = {}, bool only = false) {
  // Series and value are pushed first. Each given refinement is pushed after them and passed as
  // its offset from stack::arguments(); -1 means absent.
  return outcome([&] {
    stack::Guard guard;
    stack::mark_native(nullptr);
    Cell* target = stack::push(series);
    Cell* argument = stack::push(value);
    int part_index = part ? static_cast<int>(stack::push(*part) - stack::arguments()) : -1;
    // For only a logic true cell is pushed, so the handler sees a set refinement at that offset.
    int only_flag = only ? static_cast<int>(stack::push(make_cell(TYPE_LOGIC, 1)) - stack::arguments()) : -1;
    int dup_index = dup ? static_cast<int>(stack::push(*dup) - stack::arguments()) : -1;
    using Handler = Cell* (*)(Cell*, Cell*, int, int, int);
    // action_entry returns an untyped entry, which is cast here to the five-argument signature
    // that both append and insert are called with in this file.
    auto handler = reinterpret_cast<Handler>(action_entry(TYPE_BINARY, action));
    Cell result = *handler(target, argument, part_index, only_flag, dup_index);
    // The whole binary and where the result's index stands.
    Cell whole = result;
    // With data1 at 0 the mold starts at the head, so bytes before the answered index show too.
    whole.data1 = 0;
    return Blk({whole, I(static_cast<int32_t>(result.data1))});
  });
}

TEST_F(BinaryTest, AppendAddsTheBytesOfValues) {
  struct Case {
    Cell value;
    const char* expected;
  } cases[] = {
      {I(-1), "block! [#{01FF} 0]"},
      {I(255), "block! [#{01FF} 0]"},
      {I(256), "error invalid-arg"},
      {I(-129), "error invalid-arg"},
      {Blk({I(1), S("a"), B({2})}), "block! [#{01016102} 0]"},
      {make_cell(TYPE_CHAR, 0, 0xE9), "block! [#{01C3A9} 0]"},
      {S(""), "block! [#{01} 0]"},
      {None(), "error bad-to-arg"},
  };
  // -1 and 255 both give FF, while 256 and -129 are refused. A block adds the bytes of each value,
  // a char its UTF-8 bytes and an empty string nothing. none is refused.
  for (const Case& c : cases) EXPECT_EQ(added(Action::append, B({1}), c.value), c.expected) << mold(c.value);
}

TEST_F(BinaryTest, AppendPartAndDup) {
  // part 2 takes two bytes of "abc".
  EXPECT_EQ(added(Action::append, B({}), S("abc"), I(2)), "block! [#{6162} 0]");
  // For a block value part counts values, so only 1 and 2 are added.
  EXPECT_EQ(added(Action::append, B({}), Blk({I(1), I(2), I(3)}), I(2)), "block! [#{0102} 0]");
  EXPECT_EQ(added(Action::append, B({}), Blk({S("abc"), I(2)}), I(2), {}, true), "block! [#{6162} 0]");
  // dup 3 appends the two bytes three times after 00.
  EXPECT_EQ(added(Action::append, B({0}), B({1, 2}), {}, I(3)), "block! [#{00010201020102} 0]");
  // dup 0 appends nothing.
  EXPECT_EQ(added(Action::append, B({0}), B({1, 2}), {}, I(0)), "block! [#{00} 0]");
}

TEST_F(BinaryTest, AppendingABinaryToItselfDoublesIt) {
  Cell b = B({1, 2, 3});
  // The result repeats the three bytes only once, so the source is read as it stood before the
  // append, not as it grows.
  EXPECT_EQ(added(Action::append, b, b), "block! [#{010203010203} 0]");
}

TEST_F(BinaryTest, InsertLeavesTheIndexPastTheNewBytes) {
  // Inserting 02 03 at index 1 answers index 3: the index plus the two inserted bytes.
  EXPECT_EQ(added(Action::insert, B({1, 4}, 1), B({2, 3})), "block! [#{01020304} 3]");
  EXPECT_EQ(added(Action::insert, B({1}, 1), B({2})), "block! [#{0102} 2]");
  // An index past the tail (the binary was cut through another reference)
  // counts as the tail.
  EXPECT_EQ(added(Action::insert, B({1}, 5), B({2})), "block! [#{0102} 2]");
}

// Uses the same stack layout as added, but for change. only is passed as -1, so every call here
// changes without it.
std::string changed(const Cell& series, const Cell& value, std::optional<Cell> part = {}, std::optional<Cell> dup = {}) {
  return outcome([&] {
    stack::Guard guard;
    stack::mark_native(nullptr);
    Cell* target = stack::push(series);
    Cell* argument = stack::push(value);
    int part_index = part ? static_cast<int>(stack::push(*part) - stack::arguments()) : -1;
    int dup_index = dup ? static_cast<int>(stack::push(*dup) - stack::arguments()) : -1;
    Cell result = *action_handler<Action::change>(TYPE_BINARY)(target, argument, part_index, -1, dup_index);
    Cell whole = result;
    whole.data1 = 0;
    return Blk({whole, I(static_cast<int32_t>(result.data1))});
  });
}

TEST_F(BinaryTest, ChangeReplacesBytesAndFormsOtherValues) {
  // Without part the value overwrites as many bytes as it has, and the answer stands just past
  // them, at 1.
  EXPECT_EQ(changed(B({1, 2, 3}), B({0xAA})), "block! [#{AA0203} 1]");
  // part 1 replaces one byte with two, so the binary grows by one and the answer is at 2.
  EXPECT_EQ(changed(B({1, 2, 3}), B({0xAA, 0xBB}), I(1)), "block! [#{AABB0203} 2]");
  // A part longer than what is left replaces all of it.
  EXPECT_EQ(changed(B({1, 2, 3}), B({0xAA}), I(9)), "block! [#{AA} 1]");
  // From index 1, dup 3 writes AA three times. That overwrites 02 03 and grows the binary by one,
  // and the answer is 1 + 3 = 4.
  EXPECT_EQ(changed(B({1, 2, 3}, 1), B({0xAA}), {}, I(3)), "block! [#{01AAAAAA} 4]");
  // A non-binary value is formed to text first: "none" is 6E 6F 6E 65, written over the first four
  // bytes and leaving 05.
  EXPECT_EQ(changed(B({1, 2, 3, 4, 5}), None()), "block! [#{6E6F6E6505} 4]");
  // An integer must fit in a byte, and 300 does not.
  EXPECT_EQ(changed(B({1, 2}), I(300)), "error invalid-arg");
}

// Pushes one logic true cell and passes its offset for the named refinement, -1 for the others.
// The order is head, tail, auto, lines, all, with. An empty name passes no refinement, and with
// pushes its value.
std::string trimmed(const Cell& series, const char* refinement, std::optional<Cell> with = {}) {
  return outcome([&] {
    stack::Guard guard;
    stack::mark_native(nullptr);
    Cell* target = stack::push(series);
    int flag = static_cast<int>(stack::push(make_cell(TYPE_LOGIC, 1)) - stack::arguments());
    int with_index = with ? static_cast<int>(stack::push(*with) - stack::arguments()) : -1;
    std::string r = refinement;
    return *action_handler<Action::trim>(TYPE_BINARY)(target, r == "head" ? flag : -1, r == "tail" ? flag : -1,
                                                      r == "auto" ? flag : -1, r == "lines" ? flag : -1,
                                                      r == "all" ? flag : -1, with_index);
  });
}

TEST_F(BinaryTest, TrimRemovesZeroBytes) {
  // Plain trim removes zero bytes at both ends but keeps zeros between non-zero bytes.
  EXPECT_EQ(trimmed(B({0, 0, 1, 2, 0}), ""), "binary! #{0102}");
  EXPECT_EQ(trimmed(B({0, 0, 1, 2, 0}), "head"), "binary! #{010200}");
  EXPECT_EQ(trimmed(B({0, 0, 1, 2, 0}), "tail"), "binary! #{00000102}");
  // all removes every zero byte, inner ones too.
  EXPECT_EQ(trimmed(B({0, 1, 0, 2, 0}), "all"), "binary! #{0102}");
  // A binary of zeros alone trims to empty.
  EXPECT_EQ(trimmed(B({0, 0, 0}), ""), "binary! #{}");
  // with removes every byte found in the given binary, here each 02, wherever it stands.
  EXPECT_EQ(trimmed(B({1, 2, 3, 2}), "with", B({2})), "binary! #{0103}");
  // A string given to with counts as its bytes: 'a' and 'c' go and 'b' (62) stays.
  EXPECT_EQ(trimmed(B({'a', 'b', 'c'}), "with", S("ac")), "binary! #{62}");
  // auto and lines raise not-done for binaries.
  EXPECT_EQ(trimmed(B({1, 2}), "auto"), "error not-done");
  EXPECT_EQ(trimmed(B({1, 2}), "lines"), "error not-done");
}

// --- Bitwise and comparison ---------------------------------------------------------------

TEST_F(BinaryTest, BitwiseActionsCombineToTheLongerLength) {
  // The missing third byte of the shorter binary acts as zero: FF&0F=0F, 0F&F0=00, then 00&F0=00.
  EXPECT_EQ(math(Action::and_t, B({0xFF, 0x0F}), B({0x0F, 0xF0, 0xF0})), "binary! #{0F0000}");
  EXPECT_EQ(math(Action::or_t, B({0xFF, 0x0F}), B({0x0F, 0xF0, 0xF0})), "binary! #{FFFFF0}");
  EXPECT_EQ(math(Action::xor_t, B({0xFF, 0x0F}), B({0x0F, 0xF0, 0xF0})), "binary! #{F0FFF0}");
  // The first operand counts from its index, so only FF xor 0F = F0 is produced.
  EXPECT_EQ(math(Action::xor_t, B({9, 0xFF}, 1), B({0x0F})), "binary! #{F0}");
  // A non-binary operand is refused.
  EXPECT_EQ(math(Action::and_t, B({1}), I(1)), "error invalid-arg");
}

TEST_F(BinaryTest, ComplementInvertsInPlace) {
  Cell b = B({0x00, 0xF0, 0x0F});
  stack::Guard guard;
  stack::mark_native(nullptr);
  Cell* argument = stack::push(b);
  // The index is set on the pushed cell alone, so b stays at 0. The mold below therefore shows the
  // first byte kept and the bytes from index 1 inverted: F0 to 0F and 0F to F0.
  argument->data1 = 1;
  action_handler<Action::complement>(TYPE_BINARY)(argument);
  EXPECT_EQ(mold(b), "#{000FF0}");  // the same buffer, changed from the index
}

TEST_F(BinaryTest, ComparisonIsByteOrderThenLength) {
  EXPECT_EQ(compare(B({1, 2}), B({1, 2}), kCmpEqual), 0);
  // A shorter binary that is a prefix of the longer one compares as lesser.
  EXPECT_EQ(compare(B({1}), B({1, 2}), kCmpLesser), -1);
  // The first differing byte decides before length does: 02 against 01.
  EXPECT_EQ(compare(B({2}), B({1, 2}), kCmpGreater), 1);
  EXPECT_EQ(compare(B({1}), B({1, 2}), kCmpEqual), 1);  // unequal lengths
  EXPECT_EQ(compare(B({0xFF}), B({0x01}), kCmpLesser), 1);  // bytes are unsigned
  EXPECT_EQ(compare(B({}), B({}), kCmpEqual), 0);
  // A binary and a string are not comparable.
  EXPECT_EQ(compare(B({1}), S("a"), kCmpEqual), kNotComparable);
  Cell b = B({1});
  // kCmpSame asks for the same series: the cell with itself gives 0, while an equal binary in
  // another buffer gives -1.
  EXPECT_EQ(compare(b, b, kCmpSame), 0);
  EXPECT_EQ(compare(b, B({1}), kCmpSame), -1);
}

TEST_F(BinaryTest, MatchingForParse) {
  Cell b = B({'a', 'b', 'c'});
  // A binary matches itself.
  EXPECT_TRUE(binary::match_value(&b, &(b), kCmpEqual));
  Cell ab = S("ab");
  // A string matches when its bytes start the binary at the index.
  EXPECT_TRUE(binary::match_value(&b, &ab, kCmpEqual));
  Cell longer = S("abcd");
  EXPECT_FALSE(binary::match_value(&b, &longer, kCmpEqual));
  Cell c = make_cell(TYPE_CHAR, 0, 'a');
  // A char matches the one byte at the index.
  EXPECT_TRUE(binary::match_value(&b, &c, kCmpEqual));
  Cell empty = B({});
  // An empty binary matches under kCmpEqual but not under kCmpLesser.
  EXPECT_TRUE(binary::match_value(&b, &empty, kCmpEqual));
  EXPECT_FALSE(binary::match_value(&b, &empty, kCmpLesser));
  Cell number = I(97);
  // An integer is not matched, though 97 is 61 hex, the first byte.
  EXPECT_FALSE(binary::match_value(&b, &number, kCmpEqual));
}

// --- Byte routines ------------------------------------------------------------------------------

TEST_F(BinaryTest, ByteRoutinesGrowTheBuffer) {
  Cell b;
  binary::init_cell(&b, 0);
  stack::push(b);
  // append_int writes four bytes, most significant first, so -1 adds FF FF FF FF.
  binary::append_int(0x01020304, &b);
  binary::append_int(-1, &b);
  EXPECT_EQ(mold(b), "#{01020304FFFFFFFF}");
  uint8_t middle[] = {0xAA, 0xBB};
  // Inserting at offset 2 moves the six bytes after it up by two.
  binary::insert_bytes(&b, 2, middle, 2);
  EXPECT_EQ(mold(b), "#{0102AABB0304FFFFFFFF}");
  // Offset 9 overwrites the last byte and extends by one, so the length goes from 10 to 11.
  binary::overwrite_bytes(&b, 9, middle, 2);
  EXPECT_EQ(mold(b), "#{0102AABB0304FFFFFFAABB}");
  binary::overwrite_bytes(&b, 13, middle, 1);  // past the tail: a zero gap
  // With a length of 11, offsets 11 and 12 become 00 before AA lands at 13, for a length of 14.
  EXPECT_EQ(mold(b), "#{0102AABB0304FFFFFFAABB0000AA}");
  std::vector<uint8_t> many(100, 7);
  binary::append_bytes(&b, many.data(), 100);
  // 14 + 100 = 114.
  EXPECT_EQ(binary::rs_length(&b), 114u);
  // A skip past the tail stops at the tail, 114.
  binary::skip(&b, 200);
  EXPECT_TRUE(binary::tail_q(&b));
  // Going back 113 from 114 puts the index at 1.
  binary::skip(&b, -113);
  // get_byte with 1 and rs_head both read 02, the byte at offset 1.
  EXPECT_EQ(binary::get_byte(&b, 1), 2);
  EXPECT_EQ(*binary::rs_head(&b), 2);
  // clear removes from the index onward and keeps the byte before it.
  binary::clear(&b);
  EXPECT_EQ(binary::rs_length(&b), 0u);
  // Moving the index back to 0 shows the one byte left, 01.
  b.data1 = 0;
  EXPECT_EQ(mold(b), "#{01}");
}

TEST_F(BinaryTest, ByteValueTakesIntegersAndCharsOfOneByte) {
  // Integers and chars are taken only when they fit in one byte. Unlike append, which took -1 as
  // FF, byte_value refuses -1.
  EXPECT_EQ(binary::byte_value(I(0xFF)), 0xFF);
  EXPECT_EQ(binary::byte_value(make_cell(TYPE_CHAR, 0, 'A')), 'A');
  // A string is refused even when it holds one byte.
  EXPECT_EQ(error_of([&] { binary::byte_value(S("a")); }), "invalid-arg");
  // Never cut down to the low byte.
  for (Cell wide : {I(0x1FF), I(-1), make_cell(TYPE_CHAR, 0, 0x20AC)}) {
    EXPECT_EQ(error_of([&] { binary::byte_value(wide); }), "invalid-arg");
  }
}

}  // namespace
}  // namespace kel

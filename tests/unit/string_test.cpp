// string! storage and text output: widening rules, the character routines,
// copying between units, loading external text, hexadecimal, matching for
// parse, mold and form, comparison, make/to and path access.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/string_internal.h"
#include "runtime/actions.h"
#include "runtime/stack.h"
#include "runtime/datatype_registry.h"
#include "string_test_helpers.h"
#include "test_support.h"

namespace kel {
namespace {

using namespace string_testing;
using testing::catch_error;

// Every TEST_F below runs on the runtime fixture from RuntimeTest; text, utf8, whole, unit_of,
// block and bitset come from string_testing.
class StringTest : public testing::RuntimeTest {
 protected:
  stack::Guard guard_;  // every string a test pushes is dropped after it
};

// --- Widening -----------------------------------------------------------------------------

TEST_F(StringTest, EachEntryPointWidensAtItsOwnThreshold) {
  // Selects which of the four single-character writers a case calls.
  enum Routine { kAppend, kOverwrite, kInsert, kPoke };
  // unit is the bytes per character the string starts with, and expected_unit what it must hold
  // after the write. For example, appending U+0080 to a one-byte "ab" must widen to two bytes.
  // Overwrite, insert and poke instead keep U+00E9 or U+00FF in one byte and widen only from
  // U+0100.
  struct Case {
    Routine routine;
    uint32_t unit;
    uint32_t code_point;
    uint32_t expected_unit;
  } cases[] = {
      {kAppend, 1, 0x7F, 1},     {kAppend, 1, 0x80, 2},      {kAppend, 1, 0xE9, 2},
      {kAppend, 1, 0x1F600, 4},  {kAppend, 2, 0xFFFF, 2},    {kAppend, 2, 0x10000, 4},
      {kOverwrite, 1, 0xE9, 1},  {kOverwrite, 1, 0x100, 2},  {kOverwrite, 2, 0x10000, 4},
      {kInsert, 1, 0xFF, 1},     {kInsert, 1, 0x10000, 4},   {kInsert, 4, 0x41, 4},
      {kPoke, 1, 0xE9, 1},       {kPoke, 1, 0x20AC, 2},      {kPoke, 2, 0x1F600, 4},
  };
  for (const Case& c : cases) {
    // Every case starts from "ab" at the given unit, with its index at 0.
    Cell s = text("ab", c.unit);
    SeriesBuffer* b = string::buffer_of(&s);
    switch (c.routine) {
      case kAppend: string::append_char(b, c.code_point); break;
      case kOverwrite: string::overwrite_char(b, 1, c.code_point); break;
      case kInsert: string::insert_char(b, 1, c.code_point); break;
      // poke_char takes a byte position that includes the buffer's offset. Adding one character's
      // width in bytes (c.unit) addresses character 1, the same place overwrite and insert reach
      // through index 1.
      case kPoke: string::poke_char(b, b->offset + c.unit, c.code_point); break;
    }
    // Declared after the write, so it tags only the expectations that follow with the routine,
    // unit and code point.
    SCOPED_TRACE(::testing::Message() << "routine " << c.routine << " unit " << c.unit << " U+" << std::hex
                                      << c.code_point);
    EXPECT_EQ(unit_of(s), c.expected_unit);
    // The neighbours keep their code points through the widening.
    EXPECT_EQ(string::rs_abs_at(&s, 0), uint32_t{'a'});
    // Appending puts the new character after "ab", at index 2. The other three write at index 1,
    // where 'b' was or, for insert, in front of it.
    uint32_t written = c.routine == kAppend ? 2 : 1;
    EXPECT_EQ(string::rs_abs_at(&s, written), c.code_point);
  }
}

// In each unit, overwriting at the length (2) and at 9, past it, both add to the end. Inserting at
// 99 lands at the tail, and inserting at 0 puts '>' first.
TEST_F(StringTest, OverwriteAtTheTailAppendsAndInsertPastItClampsToTheTail) {
  for (uint32_t unit : {1u, 2u, 4u}) {
    Cell s = text("ab", unit);
    string::overwrite_char(string::buffer_of(&s), 2, 'c');
    string::overwrite_char(string::buffer_of(&s), 9, 'd');
    string::insert_char(string::buffer_of(&s), 99, 'e');
    string::insert_char(string::buffer_of(&s), 0, '>');
    EXPECT_EQ(utf8(s), ">abcde") << "unit " << unit;
  }
}

TEST_F(StringTest, RemovingCountsFromTheIndexAndStopsAtTheTail) {
  for (uint32_t unit : {1u, 2u, 4u}) {
    // Index 1 puts the cell at 'b', so every position given to the remove calls counts from there.
    // After each call the text from the index reads cdefg, cfg and then cf. whole shows the buffer
    // from its start, so the leading a remains.
    Cell s = text("abcdefg", unit, 1);
    string::remove_char(&s, 0);           // b
    string::remove_part(&s, 1, 2);        // d e
    string::remove_part(&s, 2, 100);      // g and nothing past it
    string::remove_part(&s, 50, 1);       // past the tail: nothing
    EXPECT_EQ(whole(s), "acf") << "unit " << unit;
    string::truncate_to(string::buffer_of(&s), 5);  // holds fewer: unchanged
    EXPECT_EQ(whole(s), "acf");
    // truncate_to counts from the buffer's start, not from the cell's index of 1: a length of 1
    // keeps only "a".
    string::truncate_to(string::buffer_of(&s), 1);
    EXPECT_EQ(whole(s), "a");
  }
}

TEST_F(StringTest, ResetEmptiesAndNarrowsTheUnit) {
  Cell s = text("€uro", 2, 2);
  // The string starts two bytes a character with its index at 2; reset must clear the text, the
  // index and the width.
  string::rs_reset(&s);
  EXPECT_EQ(unit_of(s), 1u);
  // data1 holds the cell's index, so the reset rewinds it from 2 to 0.
  EXPECT_EQ(s.data1, 0u);
  EXPECT_EQ(string::rs_length(&s), 0u);
}

TEST_F(StringTest, HeadClampsAnIndexPastTheTailAndSkipNeverLeavesTheSeries) {
  // Index 7 lies past the three characters. The length reads 0, head and tail coincide, and the
  // stored index afterwards reads 3.
  Cell s = text("abc", 2, 7);
  EXPECT_EQ(string::rs_length(&s), 0u);
  EXPECT_TRUE(string::rs_tail_q(&s));
  EXPECT_EQ(string::rs_head(&s), string::rs_tail(&s));
  EXPECT_EQ(s.data1, 3u);
  s.data1 = 1;
  // rs_skip moves the index and returns false while the result stays before the tail: here from 1
  // to 2 of length 3.
  EXPECT_FALSE(string::rs_skip(&s, 1));
  EXPECT_EQ(s.data1, 2u);
  EXPECT_TRUE(string::rs_skip(&s, 5)) << "a skip past the tail reports the tail";
  EXPECT_EQ(s.data1, 2u) << "and does not move";
  // Moving from 2 to 3 reaches the tail, which rs_next reports with true.
  EXPECT_TRUE(string::rs_next(&s));
  EXPECT_EQ(s.data1, 3u);
}

// --- Copying between strings --------------------------------------------------------------

TEST_F(StringTest, ConcatenateCopiesAcrossUnitsInEachMode) {
  using string::Concatenate;
  // Each row is one concatenate call followed by the expected text and width. The target widens to
  // the wider of the two units and never narrows: an empty overwrite of a two-byte "abcd" stays
  // two bytes.
  struct Case {
    const char* target;
    uint32_t target_unit;
    const char* source;
    uint32_t source_unit;
    // -1 copies the whole source from its index. Otherwise it is a character count: 2 takes "x😀"
    // from "x😀y", and 0 copies nothing.
    int32_t part;
    // Target position for insert and overwrite. Insert at 9 past the tail appends, and overwrite
    // at 3 replaces 'd' and runs on past the old end.
    uint32_t offset;
    Concatenate mode;
    const char* expected;
    uint32_t expected_unit;
  } cases[] = {
      {"abc", 1, "de", 1, -1, 0, Concatenate::kAppend, "abcde", 1},
      {"abc", 1, "d€f", 2, -1, 0, Concatenate::kAppend, "abcd€f", 2},
      {"abc", 1, "x😀y", 4, 2, 0, Concatenate::kAppend, "abcx😀", 4},
      {"a€c", 2, "xyz", 1, -1, 0, Concatenate::kAppend, "a€cxyz", 2},
      {"a😀c", 4, "é€", 2, -1, 1, Concatenate::kInsert, "aé€😀c", 4},
      {"abc", 1, "é€", 2, -1, 9, Concatenate::kInsert, "abcé€", 2},
      {"abcd", 1, "XY", 1, -1, 1, Concatenate::kOverwrite, "aXYd", 1},
      {"abcd", 1, "X😀Z", 4, -1, 3, Concatenate::kOverwrite, "abcX😀Z", 4},
      {"abcd", 2, "", 1, -1, 1, Concatenate::kOverwrite, "abcd", 2},
      {"abcd", 1, "xyz", 1, 0, 0, Concatenate::kAppend, "abcd", 1},
  };
  for (const Case& c : cases) {
    Cell target = text(c.target, c.target_unit);
    Cell source = text(c.source, c.source_unit);
    // Results are checked through the target cell, since concatenate writes into its buffer.
    string::concatenate(&target, &source, c.part, c.offset, c.mode);
    EXPECT_EQ(utf8(target), c.expected) << c.target << " + " << c.source;
    EXPECT_EQ(unit_of(target), c.expected_unit) << c.target << " + " << c.source;
  }
}

// Appending "abc" to itself must copy the three original characters once, not the ones it is
// adding.
TEST_F(StringTest, ConcatenateAStringIntoItselfReadsTheOriginalText) {
  for (uint32_t unit : {1u, 2u, 4u}) {
    Cell s = text("abc", unit);
    // A copy of the cell shares the buffer and differs only in its index, so after the first
    // append it reads "bcabc".
    Cell from_b = s;
    from_b.data1 = 1;
    string::concatenate(&s, &s, -1, 0, string::Concatenate::kAppend);
    EXPECT_EQ(utf8(s), "abcabc");
    // Two characters from from_b ("bc") go in at 1, so "abcabc" becomes "a" + "bc" + "bcabc".
    string::concatenate(&s, &from_b, 2, 1, string::Concatenate::kInsert);
    EXPECT_EQ(utf8(s), "abcbcabc") << "unit " << unit;
  }
}

TEST_F(StringTest, InsertCodepointsMovesTextBetweenUnits) {
  // Source index 1 is at '€' and target index 1 is between 'a' and 'b'.
  Cell source = text("x€yz", 2, 1);
  Cell target = text("ab", 1, 1);
  // Two code points, "€y", leave the source and enter the target at its index. The one-byte target
  // widens to hold '€'.
  string::insert_codepoints(&source, &target, 2);
  EXPECT_EQ(whole(target), "a€yb");
  EXPECT_EQ(unit_of(target), 2u);
  EXPECT_EQ(whole(source), "xz");
}

TEST_F(StringTest, WidenCopyFillsANewOrAGivenBuffer) {
  Cell narrow = text("aé", 1);
  // A target node of 0 makes widen_copy allocate a fresh four-byte buffer and return its node.
  // make_value wraps that node in a string cell.
  NodeId fresh = string::widen_copy(string::buffer_of(&narrow), 0, 4);
  Cell copy = string::make_value(fresh);
  EXPECT_EQ(utf8(copy), "aé");
  EXPECT_EQ(unit_of(copy), 4u);

  Cell target = text("old text", 1);
  // Given the target's node (data2), widen_copy refills that buffer at two bytes, replacing "old
  // text" entirely.
  string::widen_copy(string::buffer_of(&narrow), target.data2, 2);
  EXPECT_EQ(utf8(target), "aé");
  EXPECT_EQ(unit_of(target), 2u);

  // convert_width returns the buffer at the new unit, and the narrow cell still reads the same
  // text through it afterwards.
  SeriesBuffer* b = string::convert_width(string::buffer_of(&narrow), 1, 2);
  EXPECT_EQ(b->unit(), 2u);
  EXPECT_EQ(utf8(narrow), "aé");
}

TEST_F(StringTest, ExchangeBlocksSwapsTwoRangesAroundAGap) {
  Cell s = text("ABCgapXY", 1);
  // The three sizes are in bytes: block "ABC" (3), gap "gap" (3), block "XY" (2). The blocks trade
  // places and the gap stays between them.
  string::exchange_blocks(string::buffer_of(&s)->head_ptr(), 3, 3, 2);
  EXPECT_EQ(utf8(s), "XYgapABC");
  Cell wide = text("€1-😀", 4);
  // At four bytes a character, "€1" is 8 bytes, "-" is 4 and "😀" is 4, which confirms that the
  // counts are bytes, not characters.
  string::exchange_blocks(string::buffer_of(&wide)->head_ptr(), 8, 4, 4);
  EXPECT_EQ(utf8(wide), "😀-€1");
}

// --- Reading -------------------------------------------------------------------------------

TEST_F(StringTest, FindCharHasCharAndStartsWithLiteral) {
  // Index 1 starts the search at 'a'. find_char returns positions relative to the index: 'c' sits
  // at absolute 3 and is reported as 2.
  Cell s = text("xaBcAb", 2, 1);
  EXPECT_EQ(string::find_char(&s, 'c'), 2);
  EXPECT_EQ(string::find_char(&s, 'x'), -1) << "before the index";
  EXPECT_EQ(string::find_char(&s, 'b'), 4) << "no case folding";
  // The third argument is the step from the index. With the last argument true the match is exact,
  // and with false case is folded, so 'B' finds the 'b' at absolute 5.
  EXPECT_TRUE(string::has_char(&s, 'b', 1, false));
  EXPECT_FALSE(string::has_char(&s, 'B', 2, true)) << "steps of 2 visit positions 1, 3, 5: a c b";
  EXPECT_TRUE(string::has_char(&s, 'B', 2, false));
  EXPECT_TRUE(string::has_char(&s, 'A', 3, true)) << "positions 1 and 4";
  EXPECT_FALSE(string::has_char(&s, 'x', 1, true)) << "the head is before the index";

  // U+0120 is stored two bytes wide, so comparing its low byte alone would wrongly match the
  // space.
  Cell t = text("Ġab", 2);
  EXPECT_FALSE(string::starts_with_literal(&t, "\x20" "a")) << "U+0120 never matches a byte";
  // Moving the index to 1 makes the text read "ab".
  t.data1 = 1;
  EXPECT_TRUE(string::starts_with_literal(&t, "ab"));
  EXPECT_FALSE(string::starts_with_literal(&t, "abc")) << "the text is shorter";
}

// Untrimmed output is always eight digits. Trimming drops leading zeros but keeps at least two
// digits (0 gives "00") and may leave an odd count (0x1F600 gives "1F600"). Negative values print
// as their 32-bit pattern, trimmed or not.
TEST_F(StringTest, ToHexAndByteToHex) {
  struct Case {
    int32_t value;
    bool trim;
    const char* expected;
  } cases[] = {
      {255, false, "000000FF"}, {-1, false, "FFFFFFFF"}, {-2, false, "FFFFFFFE"},
      {255, true, "FF"},        {0, true, "00"},         {0x1E, true, "1E"},
      {0x1F600, true, "1F600"}, {-1, true, "FFFFFFFF"}, {0, false, "00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(string::to_hex(c.value, c.trim), c.expected) << c.value;
  // byte_to_hex returns exactly two digits in a container with data(), not a terminated string.
  auto digits = string::byte_to_hex(0xA7);
  EXPECT_EQ(std::string(digits.data(), 2), "A7");
}

// --- Loading -------------------------------------------------------------------------------

TEST_F(StringTest, LoadDecodesUtf8AndUtf16IntoTheNarrowestUnit) {
  struct Case {
    std::string bytes;
    int32_t encoding;
    // Bytes for UTF-8 and 16-bit units for UTF-16LE: the six-byte UTF-16 input is given as 3.
    uint32_t length;  // in units of the encoding
    const char* expected;
    uint32_t unit;
  } cases[] = {
      {"caf\xC3\xA9", string::kEncodingUtf8, 5, "café", 1},
      {"\xEF\xBB\xBF" "ab", string::kEncodingUtf8, 5, "ab", 1},
      {"a\xE2\x82\xAC", string::kEncodingUtf8, 4, "a€", 2},
      {std::string("a\0\xE9\0", 4), string::kEncodingUtf16le, 2, "aé", 1},
      {std::string("\xAC\x20z\0", 4), string::kEncodingUtf16le, 2, "€z", 2},
      {std::string("\x3D\xD8\x00\xDE!\0", 6), string::kEncodingUtf16le, 3, "😀!", 4},
  };
  for (const Case& c : cases) {
    // load returns a pointer to the new string cell; the third argument is passed as nullptr in
    // every case.
    Cell* s = string::load(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.length, nullptr, c.encoding);
    EXPECT_TRUE(s->is(TYPE_STRING));
    EXPECT_EQ(utf8(*s), c.expected);
    EXPECT_EQ(unit_of(*s), c.unit) << c.expected;
  }
}

TEST_F(StringTest, LoadRefusesUtf8CutShortAtTheEnd) {
  // The end of the text is held to the rules of its middle: a cut sequence
  // used to be dropped without a word.
  for (const char* text : {"ab\xE2\x82", "ab\xE2\x82x"}) {
    // The cut sequence must raise the same error whether it ends the text or is followed by
    // another byte.
    EXPECT_EQ(catch_error([text] {
                string::load_cstr(text, static_cast<uint32_t>(std::strlen(text)), string::kEncodingUtf8);
              }),
              ErrorId::access_invalid_utf8)
        << text;
  }
}

TEST_F(StringTest, LoadingNothingGivesAnEmptyString) {
  for (int32_t encoding : {string::kEncodingUtf8, string::kEncodingUtf16le}) {
    // Zero length in either encoding gives an empty string, not an error.
    Cell* s = string::load(reinterpret_cast<const uint8_t*>(""), 0, nullptr, encoding);
    EXPECT_EQ(string::rs_length(s), 0u);
  }
}

TEST_F(StringTest, AnUnsupportedEncodingIsAnInternalErrorNotAnExit) {
  // An encoding code that load_cstr does not handle raises internal_feature_na through the error
  // mechanism that catch_error intercepts.
  EXPECT_EQ(catch_error([] { string::load_cstr("abc", 3, 1); }), ErrorId::internal_feature_na);
}

TEST_F(StringTest, LoadInAppendsTheStringToABlock) {
  Cell b = block({});
  // "hé" is three bytes in UTF-8. The new string is appended to the block b, and load_in returns a
  // pointer to the appended cell.
  Cell* added = string::load_in(reinterpret_cast<const uint8_t*>("hé"), 3, &b, string::kEncodingUtf8);
  EXPECT_EQ(memory::buffer_of(b.data2)->cell_count(), 1u);
  EXPECT_EQ(utf8(*added), "hé");
}

TEST_F(StringTest, StrictUtf8LoadingRaisesOnBadBytes) {
  // load_utf8_strict takes the byte count and needs no encoding argument.
  Cell* good = string::load_utf8_strict(reinterpret_cast<const uint8_t*>("\xE2\x82\xAC"), 3);
  EXPECT_EQ(utf8(*good), "€");
  EXPECT_EQ(catch_error([] { string::load_utf8_strict(reinterpret_cast<const uint8_t*>("a\xFF"), 2); }),
            ErrorId::access_invalid_utf8);
  EXPECT_EQ(catch_error([] { string::load_utf8_strict(reinterpret_cast<const uint8_t*>("a\xE2\x82"), 3); }),
            ErrorId::access_invalid_utf8)
      << "an incomplete end is an error here";
}

// --- Matching for parse --------------------------------------------------------------------

TEST_F(StringTest, CharInBitsetUsesTheComplementBeyondTheStoredBits) {
  // The second argument of bitset sets the flag that answers for code points above the stored
  // bits; stored bits are read as plain membership.
  Cell vowels = bitset({'a', 'e'});
  Cell not_x = bitset({'x'}, true);
  struct Case {
    const char* text;
    const Cell* set;
    bool expected;
  } cases[] = {
      {"a", &vowels, true}, {"b", &vowels, false}, {"€", &vowels, false},
      {"b", &not_x, false},  // stored bits mean membership, whatever the flag
      {"€", &not_x, true},   {"", &vowels, false},
  };
  // char_in_bitset tests the character at the index, and an empty text never matches. Each case
  // runs at two and four bytes a character.
  for (const Case& c : cases) {
    for (uint32_t unit : {2u, 4u}) {
      Cell s = text(c.text, unit);
      EXPECT_EQ(string::char_in_bitset(&s, c.set), c.expected) << c.text;
    }
  }
}

TEST_F(StringTest, TagDelimitersNeverReadPastTheTail) {
  // The fourth argument gives the cell type, here tag!, with text "br".
  Cell tag = text("br", 1, 0, TYPE_TAG);
  Cell exact = text("<br>", 1);
  Cell cut = text("<br", 1);
  Cell longer = text("x<br/>", 2, 1);
  // Only a text that reads exactly "<br>" from its index matches. "<br" is too short, and "<br/>"
  // (from index 1 of "x<br/>") has extra characters.
  EXPECT_TRUE(string::tag_delimiters(&exact, &tag));
  EXPECT_FALSE(string::tag_delimiters(&cut, &tag));
  EXPECT_FALSE(string::tag_delimiters(&longer, &tag));
  // Under kCmpEqual the tag's name matches without regard to case, and under kCmpStrictEqual only
  // with the same case.
  EXPECT_TRUE(string::match_value(&exact, &tag, kCmpEqual));
  Cell upper_tag = text("BR", 1, 0, TYPE_TAG);
  EXPECT_TRUE(string::match_value(&exact, &upper_tag, kCmpEqual));
  EXPECT_FALSE(string::match_value(&exact, &upper_tag, kCmpStrictEqual));
}

TEST_F(StringTest, MatchValueByType) {
  // A string key matches as a prefix of the text from its index, folding case unless the
  // comparison is strict. A key longer than the text never matches.
  Cell s = text("Hello", 2);
  Cell key = text("hel", 1);
  Cell too_long = text("hello!", 1);
  Cell h = character('h');
  Cell number = integer_cell(72);
  EXPECT_TRUE(string::match_value(&s, &key, kCmpEqual));
  EXPECT_FALSE(string::match_value(&s, &key, kCmpStrictEqual));
  EXPECT_FALSE(string::match_value(&s, &too_long, kCmpEqual));
  // A char value matches the first character by the same case rule.
  EXPECT_TRUE(string::match_value(&s, &h, kCmpEqual));
  EXPECT_FALSE(string::match_value(&s, &h, kCmpStrictEqual));
  EXPECT_FALSE(string::match_value(&s, &number, kCmpEqual)) << "other types never match";
}

// --- mold and form ---------------------------------------------------------------------------

std::string molded(const Cell& s, bool all = false, int32_t part = string::detail::kNoPartLimit,
                   int32_t* left = nullptr) {
  // A guard of its own drops the pushed value and output when the helper returns. The std::string
  // result is built from out before that happens.
  stack::Guard guard;
  Cell* value = stack::push(s);
  Cell* out = string::push_new(16);
  // mold returns what remains of the part limit after writing, and the helper passes it back
  // through left. all switches every non-ASCII character to the ^(hex) form.
  int32_t r = actions::mold(value, out, false, all, false, nullptr, part, 0);
  if (left) *left = r;
  return utf8(*out);
}

TEST_F(StringTest, MoldEscapesAndChoosesItsDelimiters) {
  std::string forty_nine(49, 'a'), fifty(50, 'a');
  // The rows exercise these rules. Quotes are used unless the text has three or more newlines, a
  // double quote, or 50 or more characters. A caret is always doubled. Inside braces, unbalanced
  // braces get a caret, while balanced ones and those inside quotes stay as they are. Control
  // characters take caret letters, except 0x1E as ^(1E). U+0080 to U+009F become ^(hex) and U+00A0
  // stays literal.
  struct Case {
    std::string text;
    bool all;
    std::string expected;
  } cases[] = {
      {"abc", false, "\"abc\""},
      {"", false, "\"\""},
      {"a\tb", false, "\"a^-b\""},
      {"a\nb\nc", false, "\"a^/b^/c\""},
      {"a\nb\nc\nd", false, "{a^/b^/c^/d}"},
      {"say \"hi\"", false, "{say \"hi\"}"},
      {"a^b", false, "\"a^^b\""},
      {"{x}", false, "\"{x}\""},
      {"\"{x}", false, "{\"{x}}"},
      {"\"{a", false, "{\"^{a}"},
      {"\"{a{b}", false, "{\"^{a^{b^}}"},
      {"\"a}", false, "{\"a^}}"},
      {"\"{a{b}c}", false, "{\"{a{b}c}}"},
      {"\"^", false, "{\"^^}"},
      {std::string("\0\x1B\x1C\x1E\x1F\x7F", 6), false, "\"^@^[^\\^(1E)^_^~\""},
      {"\x01\x08\x0B\x1A\x1D", false, "\"^A^H^K^Z^]\""},
      {"é", false, "\"é\""},
      {"é", true, "\"^(E9)\""},
      {"\xC2\x85", false, "\"^(85)\""},
      {"\xC2\x80\xC2\x9F\xC2\xA0", false, "\"^(80)^(9F)\xC2\xA0\""},
      {"€😀", true, "\"^(20AC)^(1F600)\""},
      {"€", false, "\"€\""},
      {forty_nine, false, "\"" + forty_nine + "\""},
      {fifty, false, "{" + fifty + "}"},
  };
  // Each case runs at every unit that can store its widest code point, so "€😀" is molded only at
  // four bytes a character.
  for (const Case& c : cases) {
    uint32_t widest = 1;
    for (uint32_t cp : code_points(c.text)) widest = std::max(widest, unicode::unit_for(cp));
    for (uint32_t unit : {1u, 2u, 4u}) {
      if (unit < widest) continue;
      Cell s = c.text.empty() ? text("", unit) : text(c.text, unit);
      EXPECT_EQ(molded(s, c.all), c.expected) << "unit " << unit << " text " << c.text;
    }
  }
}

TEST_F(StringTest, MoldUnderAPartLimitWritesThePartAndCountsItsCharacters) {
  int32_t left = 0;
  // Three characters from index 1 are written. left is the limit minus those 3 and minus the two
  // delimiters, giving -2.
  EXPECT_EQ(molded(text("abcdef", 2, 1), false, 3, &left), "\"bcd\"");
  EXPECT_EQ(left, 3 - 3 - 2);
  // The quote lies past the two characters written, so quotes are still chosen.
  EXPECT_EQ(molded(text("ab\"cd", 1), false, 2, &left), "\"ab\"") << "quotes count only in the range";
  // Sixty characters in all forces braces even though only two are written.
  EXPECT_EQ(molded(text(std::string(60, 'x'), 1), false, 2, &left), "{xx}")
      << "the whole length still chooses braces";
  EXPECT_EQ(molded(text("abc", 1), false, 0, &left), "\"\"");
  // A zero limit still writes both delimiters and charges them, leaving -2.
  EXPECT_EQ(left, -2);
  EXPECT_EQ(molded(text("abc", 1), false, string::detail::kNoPartLimit, &left), "\"abc\"");
  // Without a limit, "abc" consumes 3 characters plus 2 quotes from kNoPartLimit.
  EXPECT_EQ(left, string::detail::kNoPartLimit - 5);
}

TEST_F(StringTest, MoldCharIsTheEscapeRuleOfCharLiterals) {
  // Each mold_char call appends to out. The last argument plays the role of all, so é is escaped
  // only when it is true and 'z' never is.
  Cell* out = string::push_new(8);
  string::mold_char(out, '\t', false);
  string::mold_char(out, '"', false);
  string::mold_char(out, 0xE9, true);
  string::mold_char(out, 'z', true);
  EXPECT_EQ(utf8(*out), "^-^\"^(E9)z");
}

TEST_F(StringTest, FormCopiesTheTextWithinThePartLimit) {
  Cell* out = string::push_new(4);
  Cell* s = stack::push(text("h€llo", 2, 1));
  // The text from index 1 is "€llo", four characters. A limit of 2 writes "€l" and returns the
  // limit minus the text length.
  EXPECT_EQ(actions::form(s, out, nullptr, 2), 2 - 4);
  EXPECT_EQ(utf8(*out), "€l");
  EXPECT_EQ(unit_of(*out), 2u);
  // form appends to out rather than replacing its contents, so the second call yields "€l€llo".
  actions::form(s, out, nullptr, string::detail::kNoPartLimit);
  EXPECT_EQ(utf8(*out), "€l€llo");
  // form_to_string leaves a newline as it is, unlike mold.
  EXPECT_EQ(actions::form_to_string(text("x\ny", 4)), "x\ny");
}

// --- compare -------------------------------------------------------------------------------

TEST_F(StringTest, CompareByOperator) {
  // expected is the value compare_value returns. Equality operators give 0 when the relation holds
  // and 1 otherwise, while ordering operators give the sign of the comparison. kCmpSame gives -1
  // for two strings built separately even with equal text. Case folding covers Latin-1 letters
  // such as é and É, and the unit of either side never matters.
  struct Case {
    const char* a;
    uint32_t unit_a;
    const char* b;
    uint32_t unit_b;
    int32_t op;
    int32_t expected;
  } cases[] = {
      {"abc", 1, "ABC", 2, kCmpEqual, 0},
      {"abc", 1, "ABC", 1, kCmpStrictEqual, 1},
      {"abc", 4, "abc", 1, kCmpStrictEqual, 0},
      {"ab", 1, "abc", 1, kCmpLesser, -1},
      {"ab", 1, "abc", 1, kCmpEqual, 1},
      {"abd", 1, "abc", 2, kCmpGreater, 1},
      {"b", 1, "A", 1, kCmpSort, 1},
      {"B", 1, "a", 1, kCmpSort, 1},
      {"B", 1, "a", 1, kCmpCaseSort, -1},
      {"é", 1, "É", 2, kCmpEqual, 0},
      {"é", 1, "É", 2, kCmpStrictEqual, 1},
      {"a", 1, "", 1, kCmpLesser, 1},
      {"", 1, "a", 1, kCmpLesser, -1},
      {"", 1, "", 4, kCmpEqual, 0},
      {"abc", 1, "ABC", 1, kCmpFind, 0},
      {"abc", 1, "abc", 1, kCmpSame, -1},
      {"😀b", 4, "😀a", 4, kCmpGreaterOrEqual, 1},
      {"abc", 2, "ABC", 1, kCmpNotEqual, 0},
      {"ab", 1, "abc", 4, kCmpNotEqual, 1},
      {"abc", 1, "ABD", 1, kCmpLesserOrEqual, -1},
      {"b", 1, "a€", 2, kCmpLesser, 1},
  };
  for (const Case& c : cases) {
    // Both operands are pushed, so the fixture's guard drops them after the test.
    Cell* a = stack::push(text(c.a, c.unit_a));
    Cell* b = stack::push(text(c.b, c.unit_b));
    EXPECT_EQ(actions::compare_value(a, b, c.op), c.expected) << c.a << " op " << c.op << " " << c.b;
  }
}

TEST_F(StringTest, EqualityRulesBetweenStringsAndOtherValues) {
  Cell* s = stack::push(text("abc", 1));
  // A copy of the same cell is kCmpSame, unlike two separately built strings with equal text.
  Cell* same = stack::push(*s);
  Cell* file = stack::push(text("ABC", 1, 0, TYPE_FILE));
  Cell* number = stack::push(integer_cell(1));
  EXPECT_EQ(actions::compare_value(s, same, kCmpSame), 0);
  EXPECT_TRUE(actions::compare(s, file, kCmpEqual)) << "text of another string type compares as text";
  // Across string types only the non-strict equality applies. Strict equality and ordering report
  // kNotComparable.
  EXPECT_EQ(actions::compare_value(s, file, kCmpStrictEqual), kNotComparable);
  EXPECT_EQ(actions::compare_value(s, file, kCmpLesser), kNotComparable);
  EXPECT_FALSE(actions::compare(s, number, kCmpEqual));
  // Against a number, equality is simply false, but an ordering raises script_invalid_compare.
  EXPECT_EQ(catch_error([&] { actions::compare(s, number, kCmpLesser); }), ErrorId::script_invalid_compare);
}

TEST_F(StringTest, CompareStringsInMatchMode) {
  Cell s = text("abcd", 1);
  Cell key = text("AB", 2);
  Cell empty = text("", 1);
  // With the last argument true, the key only needs to match the start of s. "AB" matches "abcd"
  // without regard to case.
  EXPECT_EQ(string::compare_strings(&s, &key, kCmpEqual, true), 0);
  EXPECT_EQ(string::compare_strings(&s, &empty, kCmpEqual, true), 0);
  // An empty key matches under kCmpEqual but gives 1 under kCmpFind.
  EXPECT_EQ(string::compare_strings(&s, &empty, kCmpFind, true), 1);
  Cell longer = text("abcde", 1);
  // A key longer than the text never matches.
  EXPECT_EQ(string::compare_strings(&s, &longer, kCmpEqual, true), 1);
}

// Texts of one byte a character are compared on their own road; its
// answers are those of the general one, which the same texts stored two or
// four bytes a character take: case differences before, at and past the
// fourth and eighth character, prefixes, Latin-1 letters (folded through
// the tables) among ASCII ones, texts from an index, and an empty text.
TEST_F(StringTest, ByteTextsOrderAsTheSameTextsStoredWider) {
  struct Pair {
    const char* a;
    uint32_t a_index;
    const char* b;
    int32_t sort;  // the order under kCmpSort
  };
  // a_index is the index a's string starts at: "xabc" from 1 reads "abc" and equals "ABC". '_' and
  // '[' sort after 'a', so letters are ordered by their upper-case form: both characters lie
  // between 'Z' and 'a'.
  const Pair pairs[] = {
      {"a", 0, "A", 0},          {"a", 0, "b", -1},          {"_", 0, "a", 1},
      {"[", 0, "a", 1},          {"ab", 0, "aB", 0},         {"a", 0, "ab", -1},
      {"abcD", 0, "abce", -1},   {"t0120", 0, "T0012", 1},   {"abcdefgh", 0, "ABCDEFGI", -1},
      {"abcdefghiJk", 0, "ABCDEFGHIjK", 0},                  {"abcdefghij_", 0, "abcdefghijA", 1},
      {"caf\xc3\xa9x", 0, "CAF\xc3\x89Y", -1},             {"\xc3\xa9", 0, "f", 1},
      {"abcdefgh\xc3\xa9", 0, "ABCDEFGH\xc3\x89", 0},     {"", 0, "a", -1},
      {"", 0, "", 0},            {"xabc", 1, "ABC", 0},      {"0123456789abcdefghij", 10, "ABCDEFGHIK", -1},
  };
  const int32_t ops[] = {kCmpEqual, kCmpNotEqual, kCmpStrictEqual, kCmpLesser, kCmpSort, kCmpCaseSort, kCmpFind};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " / " + p.b);
    Cell* a1 = stack::push(text(p.a, 1, p.a_index));
    Cell* b1 = stack::push(text(p.b, 1));
    // Swapping the operands must negate the kCmpSort result, and both orders take the one-byte
    // route.
    EXPECT_EQ(string::compare_strings(a1, b1, kCmpSort, false), p.sort);
    EXPECT_EQ(string::compare_strings(b1, a1, kCmpSort, false), -p.sort);
    // Each one-byte result must equal the one for the same texts stored two or four bytes wide.
    // That also holds when only the left side is one byte.
    for (uint32_t unit : {2u, 4u}) {
      Cell* a = stack::push(text(p.a, unit, p.a_index));
      Cell* b = stack::push(text(p.b, unit));
      for (int32_t op : ops) {
        SCOPED_TRACE("unit " + std::to_string(unit) + ", op " + std::to_string(op));
        EXPECT_EQ(string::compare_strings(a1, b1, op, false), string::compare_strings(a, b, op, false));
        EXPECT_EQ(string::compare_strings(a1, b, op, false), string::compare_strings(a, b, op, false));
        EXPECT_EQ(string::compare_strings(b1, a1, op, false), string::compare_strings(b, a, op, false));
      }
    }
  }
}

// --- make and to ---------------------------------------------------------------------------

// The string! handler, also for its child types (which inherit it).
template <Action A>
Cell convert(TypeId type, const Cell& spec) {
  ActionFrame frame;
  Cell* proto = frame.arg(datatype::make(type));
  Cell* argument = frame.arg(spec);
  // Every requested type goes through the string! handler, with that type as the last argument, so
  // to file! is served by the same code. The returned cell is copied out before the frame ends.
  return *action_handler<A>(TYPE_STRING)(proto, argument, type);
}

TEST_F(StringTest, MakeWithANumberGivesAnEmptyStringOfThatCapacity) {
  Cell made = convert<Action::make>(TYPE_STRING, integer_cell(100));
  EXPECT_TRUE(made.is(TYPE_STRING));
  EXPECT_EQ(string::rs_length(&made), 0u);
  // The capacity may exceed the request; only a lower bound is checked.
  EXPECT_GE(string::buffer_of(&made)->size, 100u);
  Cell zero = convert<Action::make>(TYPE_STRING, integer_cell(0));
  // Zero still yields at least 16 bytes of room.
  EXPECT_GE(string::buffer_of(&zero)->size, 16u);
  EXPECT_EQ(catch_error([] { convert<Action::make>(TYPE_STRING, integer_cell(-1)); }),
            ErrorId::script_out_of_range);
}

TEST_F(StringTest, ToStringConvertsBySpecType) {
  // The copy starts at the source's index 1 and gets an index of 0 of its own.
  Cell copy = convert<Action::to>(TYPE_STRING, text("a€c", 2, 1));
  EXPECT_EQ(utf8(copy), "€c");
  EXPECT_EQ(copy.data1, 0u);

  Cell as_file = convert<Action::to>(TYPE_FILE, text("dir", 1));
  EXPECT_TRUE(as_file.is(TYPE_FILE));

  // Each value is formed and concatenated with no separator, so none! contributes the word none.
  Cell from_block = convert<Action::to>(TYPE_STRING, block({text("x", 1), make_cell(TYPE_NONE), text("y", 2)}));
  EXPECT_EQ(utf8(from_block), "xnoney") << "formed values without separators";

  Cell from_logic = convert<Action::to>(TYPE_STRING, make_cell(TYPE_LOGIC, 1));
  EXPECT_EQ(utf8(from_logic), "true");

  EXPECT_EQ(catch_error([] { convert<Action::to>(TYPE_STRING, make_cell(TYPE_NONE)); }),
            ErrorId::script_bad_to_arg);
}

TEST_F(StringTest, ToStringDecodesABinaryFromItsIndex) {
  // A binary! with index 1. The raw bytes are copied from the buffer's start, so decoding skips
  // the 'x'.
  Cell bytes = text("....", 1, 1, TYPE_BINARY);
  SeriesBuffer* b = string::buffer_of(&bytes);
  const uint8_t raw[] = {'x', 0xC3, 0xA9, '!'};
  std::memcpy(b->head_ptr(), raw, 4);
  // Marks exactly the four raw bytes as used.
  b->tail = b->offset + 4;
  Cell decoded = convert<Action::to>(TYPE_STRING, bytes);
  EXPECT_EQ(utf8(decoded), "é!");
  // A 0xFF byte inside the decoded range turns the whole conversion into access_invalid_utf8.
  b->head_ptr()[2] = 0xFF;
  EXPECT_EQ(catch_error([&] { convert<Action::to>(TYPE_STRING, bytes); }), ErrorId::access_invalid_utf8);
}

// --- eval-path -----------------------------------------------------------------------------

TEST_F(StringTest, IntegerPathElementsPickAndPoke) {
  // Skipped unless series! is registered.
  if (!is_registered(TYPE_SERIES)) GTEST_SKIP() << "series! is not registered yet";
  auto eval_path = action_handler<Action::eval_path>(TYPE_STRING);
  Cell* s = stack::push(text("abc", 1));
  Cell* path = stack::push(make_cell(TYPE_NONE));
  Cell* two = stack::push(integer_cell(2));
  // With no value argument the call reads: integer 2 picks the second character, 'b', as a char!.
  Cell* got = eval_path(s, two, nullptr, path, nullptr, nullptr, 0, false, true, false);
  EXPECT_TRUE(got->is(TYPE_CHAR));
  EXPECT_EQ(got->data2, uint32_t{'b'});
  Cell* euro = stack::push(character(0x20AC));
  // Passing a value pokes it in place of 'b', widening the string to two bytes.
  eval_path(s, two, euro, path, nullptr, nullptr, 0, false, false, false);
  EXPECT_EQ(utf8(*s), "a€c");
  EXPECT_EQ(unit_of(*s), 2u);
}

TEST_F(StringTest, PathElementsSelectFindAndRefuseWords) {
  auto eval_path = action_handler<Action::eval_path>(TYPE_STRING);
  Cell* s = stack::push(text("a=1;b=2", 1));
  Cell* path = stack::push(make_cell(TYPE_NONE));
  Cell* key = stack::push(text("b=", 1));
  // A string element is searched for in the text, and the read returns the character just after
  // the match.
  Cell* got = eval_path(s, key, nullptr, path, nullptr, nullptr, 0, false, true, false);
  EXPECT_TRUE(got->is(TYPE_CHAR));
  EXPECT_EQ(got->data2, uint32_t{'2'});

  Cell* missing = stack::push(text("c=", 1));
  // A missing key reads as none!, but setting through it raises script_bad_path_set.
  EXPECT_TRUE(eval_path(s, missing, nullptr, path, nullptr, nullptr, 0, false, true, false)->is(TYPE_NONE));
  Cell* value = stack::push(character('9'));
  EXPECT_EQ(catch_error([&] { eval_path(s, missing, value, path, nullptr, nullptr, 0, false, false, false); }),
            ErrorId::script_bad_path_set);
  Cell* found = stack::push(text("a=", 1));
  if (is_registered(TYPE_SERIES)) {
    // The value goes to the second character of the match.
    eval_path(s, found, value, path, nullptr, nullptr, 0, false, false, false);
    EXPECT_EQ(utf8(*s), "a91;b=2");
  }
  // A word! element is refused with script_invalid_path.
  Cell* word = stack::push(make_cell(TYPE_WORD));
  EXPECT_EQ(catch_error([&] { eval_path(s, word, nullptr, path, nullptr, nullptr, 0, false, true, false); }),
            ErrorId::script_invalid_path);
}

}  // namespace
}  // namespace kel

// Compiled bodies of load-json and to-json (see json_compiled.h).
//
// The decoder reads the input string through a raw pointer into its buffer
// (one instance for each unit width), which stays pinned for the whole
// decode: the values it makes allocate, and nothing here evaluates Kel code,
// so no collection runs before it returns. That is also why the cells of
// the containers still open wait in a C++ list until their container
// closes and is made just long enough. Plain member names become words
// through a cache, so an array of records makes each name's word once.
// It accepts exactly what the decoder's grammar in json.kel accepts, or less:
// where it stops (a character the grammar would not take there, a number it
// does not read itself, nesting past kMaxDepth) it hands the call to the Kel
// body, which then gives the error value or raises as it always did.
//
// The encoder collects the text (runs of plain characters, names and
// numbers whole) and makes the string once at the end; a value it does not
// write itself, or a container met again while
// it is being written (the Kel body raises no-cycle for it), likewise hands
// the call over. Either routine answers false for "hand over" and leaves the
// frame untouched until it has its whole result.
#include "library/json_compiled.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/word.h"
#include "library/compiled.h"
#include "library/json_codec.h"
#include "runtime/actions.h"
#include "runtime/float_text.h"
#include "runtime/number_parsers.h"
#include "runtime/memory.h"
#include "runtime/stack.h"
#include "runtime/symbol_table.h"
#include "runtime/unicode.h"
#include "runtime/upcalls.h"

namespace kel::json_compiled {

namespace {

// Deeper documents and values go to the Kel body, whose own limits then
// decide.
constexpr int kMaxDepth = 200;

// --- Decoding -------------------------------------------------------------------------------

// The name sets of the decoder's key rule: a name becomes a word only when
// its first character is in word-1st and every other in word-char.
bool not_word_char(uint32_t c) {
  switch (c) {
    case '/': case '\\': case '^': case ',': case '[': case ']': case '(': case ')': case '{': case '}':
    case '"': case '#': case '%': case '$': case '@': case ':': case ';': case '\n': case 0xA0: case ' ':
    case '\t': case '\r': case '<': case '>':
      return true;
    default:
      return false;
  }
}
bool word_first_char(uint32_t c) { return !not_word_char(c) && !(c >= '0' && c <= '9') && c != '\''; }

// The word `to word!` makes of a plain ASCII name (a letter, then letters,
// digits and - _ ? !), as it makes it.
bool plain_name(const Cell& text, std::string* name) {
  SeriesBuffer* buffer = series::buffer_of(&text);
  uint32_t unit = buffer->unit();
  uint32_t to = buffer->used() / unit;
  uint32_t from = series::index_of(text);
  if (from >= to) return false;
  name->clear();
  for (uint32_t i = from; i < to; ++i) {
    uint32_t c = string::get_char(buffer->head_ptr() + uint64_t{i} * unit, unit);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool fits = letter || (i > from && ((c >= '0' && c <= '9') || c == '-' || c == '_' || c == '?' || c == '!'));
    if (!fits) return false;
    name->push_back(static_cast<char>(c));
  }
  return true;
}

// A name that reads as a word becomes the word `to word!` makes of it; a
// name it refuses, and any other, stays a string.
Cell name_key(const Cell& name) {
  SeriesBuffer* buffer = series::buffer_of(&name);
  uint32_t unit = buffer->unit();
  uint32_t length = buffer->used() / unit;
  if (length == 0 || !word_first_char(string::get_char(buffer->head_ptr(), unit))) return name;
  for (uint32_t i = 1; i < length; ++i) {
    if (not_word_char(string::get_char(series::buffer_of(&name)->head_ptr() + uint64_t{i} * unit, unit)))
      return name;
  }
  std::string plain;
  if (plain_name(name, &plain)) {
    Cell word;
    word::make_at(symbol::make_from_text(plain.data(), static_cast<uint32_t>(plain.size())), &word);
    return word;
  }
  int32_t part = -1;
  std::string utf8 = unicode::to_utf8(&name, &part);
  Cell loaded = make_cell(TYPE_UNSET);
  TypeId type = upcalls::table.scan_word ? upcalls::table.scan_word(utf8, &loaded) : 0;
  if (type == 0 || !word::is_any_word(loaded.type())) return name;
  loaded.set_type(TYPE_WORD);
  return loaded;
}

// A decoded object's plain names and the words made of them, so that the
// names an array of records repeats are made into words once a document.
class NameCache {
 public:
  static constexpr uint32_t kLongest = 24;
  // The word of a plain name (see plain_name) of the given hash.
  Cell word(const char* name, uint32_t length, uint32_t hash) {
    Entry& entry = entries_[(hash ^ length) & (kEntries - 1)];
    if (entry.length == length && length != 0 && std::memcmp(entry.name, name, length) == 0) return entry.word;
    Cell made;
    word::make_at(symbol::make_from_text(name, length), &made);
    if (length <= kLongest) {
      entry.length = length;
      std::memcpy(entry.name, name, length);
      entry.word = made;
    }
    return made;
  }

 private:
  static constexpr uint32_t kEntries = 64;
  struct Entry {
    uint32_t length = 0;
    char name[kLongest];
    Cell word{};
  };
  Entry entries_[kEntries];
};

// The decoder proper, over a string of one unit: the characters are read
// as the unit's integers.
template <class Unit>
class Decoder {
 public:
  Decoder(const Cell& input, const uint8_t* head, uint32_t end, uint32_t position)
      : input_(input), head_(reinterpret_cast<const Unit*>(head)), end_(end), position_(position) {}

  // The document's value, or false when the Kel body must decide.
  bool document(Cell* result) {
    if (position_ > end_) return false;
    if (!value(result, 0)) return false;
    return position_ == end_;
  }

 private:
  uint32_t at(uint32_t position) const { return head_[position]; }
  int32_t peek() const { return position_ < end_ ? static_cast<int32_t>(at(position_)) : -1; }
  void skip_space() {
    while (position_ < end_) {
      uint32_t c = at(position_);
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
      ++position_;
    }
  }
  bool literal(const char* text) {
    uint32_t p = position_;
    for (; *text; ++text, ++p) {
      if (p >= end_ || at(p) != static_cast<uint8_t>(*text)) return false;
    }
    position_ = p;
    return true;
  }

  // json-value: white space, one value, white space.
  bool value(Cell* result, int depth) {
    skip_space();
    switch (peek()) {
      case 't': if (!literal("true")) return false; *result = logic::make(true); break;
      case 'f': if (!literal("false")) return false; *result = logic::make(false); break;
      case 'n': if (!literal("null")) return false; *result = make_cell(TYPE_NONE); break;
      case '{': if (depth >= kMaxDepth || !object(result, depth + 1)) return false; break;
      case '[': if (depth >= kMaxDepth || !array(result, depth + 1)) return false; break;
      case '"': if (!text(result)) return false; break;
      default: if (!number(result)) return false;
    }
    skip_space();
    return true;
  }

  // The cells gathered from first on, as a new block just long enough;
  // they leave the scratch list. No collection runs while the decoder
  // works, so the cells are safe there meanwhile.
  Cell gathered_block(size_t first) {
    auto count = static_cast<uint32_t>(scratch_.size() - first);
    Cell block;
    block::make_at(&block, static_cast<int32_t>(count));
    SeriesBuffer* buffer = block::buffer_of(&block);
    if (count != 0) std::memcpy(buffer->cells(), scratch_.data() + first, size_t{count} * sizeof(Cell));
    buffer->tail = buffer->offset + count * static_cast<uint32_t>(sizeof(Cell));
    scratch_.resize(first);
    return block;
  }

  bool array(Cell* result, int depth) {
    ++position_;
    const size_t first = scratch_.size();
    skip_space();
    if (peek() != ']') {
      for (;;) {
        Cell item;
        if (!value(&item, depth)) return false;
        scratch_.push_back(item);
        if (peek() == ',') {
          ++position_;
          continue;
        }
        break;
      }
      if (peek() != ']') return false;
    }
    ++position_;
    *result = gathered_block(first);
    return true;
  }

  bool object(Cell* result, int depth) {
    ++position_;
    const size_t first = scratch_.size();
    skip_space();
    if (peek() != '}') {
      for (;;) {
        skip_space();
        Cell key;
        if (peek() != '"' || !name(&key)) return false;
        skip_space();
        if (peek() != ':') return false;
        ++position_;
        // The pairs go to the map as make_at would leave them: word keys
        // as set-words, no line markers (a text key is the decoder's own).
        if (key.is(TYPE_WORD)) key.set_type(TYPE_SET_WORD);
        clear_new_line(&key);
        scratch_.push_back(key);
        Cell item;
        if (!value(&item, depth)) return false;
        clear_new_line(&item);
        scratch_.push_back(item);
        if (peek() == ',') {
          ++position_;
          continue;
        }
        break;
      }
      if (peek() != '}') return false;
    }
    ++position_;
    Cell pairs = gathered_block(first);
    map::adopt_at(result, &pairs);
    return true;
  }

  // A member's name: a plain name (a letter, then letters, digits and
  // - _ ? !) quoted with no escape becomes its word straight from the
  // input; any other is read as a string and then made a key as the Kel
  // body makes it (name_key).
  bool name(Cell* key) {
    const uint32_t opening = position_;
    uint32_t p = position_ + 1;
    char plain[NameCache::kLongest];
    uint32_t hash = 0;
    uint32_t length = 0;
    for (; p < end_; ++p, ++length) {
      uint32_t c = at(p);
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool fits = letter || (length > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '_' || c == '?' || c == '!'));
      if (!fits || length >= NameCache::kLongest) break;
      plain[length] = static_cast<char>(c);
      hash = hash * 31 + c;
    }
    if (length > 0 && p < end_ && at(p) == '"') {
      position_ = p + 1;
      *key = names_.word(plain, length, hash);
      return true;
    }
    position_ = opening;
    if (!text(key)) return false;
    *key = name_key(*key);
    return true;
  }

  // string-literal: the characters up to the closing quote, with the JSON
  // escapes only; the copy is unescaped as the Kel body's unescape does.
  bool text(Cell* result) {
    uint32_t start = ++position_;
    bool escapes = false;
    uint32_t bits = 0;
    for (;;) {
      if (position_ >= end_) return false;
      uint32_t c = at(position_);
      if (c == '"') break;
      if (c < 0x20) return false;
      bits |= c;
      if (c == '\\') {
        escapes = true;
        if (++position_ >= end_) return false;
        switch (at(position_)) {
          case '"': case 't': case '\\': case '/': case 'n': case 'r': case 'b': case 'f':
            break;
          case 'u':
            for (int i = 0; i < 4; ++i) {
              if (++position_ >= end_) return false;
              uint32_t h = at(position_);
              if (!((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F') || (h >= 'a' && h <= 'f'))) return false;
            }
            break;
          default:
            return false;
        }
      }
      ++position_;
    }
    uint32_t finish = position_++;
    uint32_t length = finish - start;
    if (length == 0) {
      string::rs_make_at(result, 0);
      return true;
    }
    if (sizeof(Unit) > 1 && bits <= 0x7F) {
      // ASCII out of a wider text: a string of one byte a character,
      // which every later use reads faster.
      string::load_at(result, length, 1);
      SeriesBuffer* buffer = memory::buffer_of(result->data2);
      uint8_t* to = buffer->head_ptr();
      for (uint32_t i = 0; i < length; ++i) to[i] = static_cast<uint8_t>(head_[start + i]);
      buffer->tail = buffer->offset + length;
      // As a copy of the input's units would: it keeps the input's line mark.
      result->header |= input_.header & flags::kNewLine;
    } else {
      *result = series::copy_units(&input_, start, length);
    }
    return !escapes || json_codec::unescape_in_place(*result);
  }

  // numeric-literal, read as transcode reads its text: an integer within
  // 32 bits, else a float. Texts longer than the float reader takes go to
  // the Kel body.
  bool number(Cell* result) {
    char text[number_text::kMaxFloatText + 1];
    uint32_t length = 0;
    auto take = [&](uint32_t c) {
      if (length >= number_text::kMaxFloatText) return false;
      text[length++] = static_cast<char>(c);
      ++position_;
      return true;
    };
    auto digit = [&]() { int32_t c = peek(); return c >= '0' && c <= '9'; };
    if (peek() == '-' && !take('-')) return false;
    if (!digit()) return false;
    if (peek() == '0') {
      if (!take('0')) return false;
    } else {
      while (digit()) if (!take(static_cast<uint32_t>(peek()))) return false;
    }
    bool integral = true;
    if (peek() == '.') {
      if (position_ + 1 >= end_ || !(at(position_ + 1) >= '0' && at(position_ + 1) <= '9')) return false;
      integral = false;
      if (!take('.')) return false;
      while (digit()) if (!take(static_cast<uint32_t>(peek()))) return false;
    }
    if (peek() == 'e' || peek() == 'E') {
      integral = false;
      if (!take(static_cast<uint32_t>(peek()))) return false;
      if ((peek() == '+' || peek() == '-') && !take(static_cast<uint32_t>(peek()))) return false;
      if (!digit()) return false;
      while (digit()) if (!take(static_cast<uint32_t>(peek()))) return false;
    }
    if (integral) {
      bool negative = text[0] == '-';
      uint64_t magnitude = 0;
      bool fits = true;
      for (uint32_t i = negative ? 1 : 0; i < length; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
        if (magnitude > (uint64_t{1} << 31)) {
          fits = false;
          break;
        }
      }
      if (fits && (negative || magnitude < (uint64_t{1} << 31))) {
        int64_t signed_value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        *result = integer::make(static_cast<int32_t>(signed_value));
        return true;
      }
    }
    // The grammar above is narrower than the float syntax the Kel body's
    // transcode reads (a unit test holds the two together), so the text
    // needs no second check.
    int32_t remainder = 0;
    double read = float_type::parse(text, text + length, 0, &remainder);
    if (remainder != 0) return false;
    *result = float_type::make(read);
    return true;
  }

  const Cell& input_;
  const Unit* head_;
  uint32_t end_;
  uint32_t position_;
  std::vector<Cell> scratch_;
  NameCache names_;
};

// The document's value, or false when the Kel body must decide. The input
// stays pinned while the decoder reads it through a raw pointer.
bool decode(const Cell& input, Cell* result) {
  Pin pin(input.data2);
  SeriesBuffer* buffer = series::buffer_of(&input);
  uint32_t unit = buffer->unit();
  uint32_t end = buffer->used() / unit;
  uint32_t position = series::index_of(input);
  switch (unit) {
    case 1: return Decoder<uint8_t>(input, buffer->head_ptr(), end, position).document(result);
    case 2: return Decoder<uint16_t>(input, buffer->head_ptr(), end, position).document(result);
    case 4: return Decoder<uint32_t>(input, buffer->head_ptr(), end, position).document(result);
    default: return false;
  }
}

// --- Encoding --------------------------------------------------------------------------------

class Encoder {
 public:
  Encoder(const Cell* indent, bool ascii) : indent_(indent), ascii_(ascii) {}

  bool value(const Cell& value, int depth) {
    switch (value.type()) {
      case TYPE_NONE: put("null"); return true;
      case TYPE_LOGIC: put(value.data1 ? std::string_view("true") : std::string_view("false")); return true;
      case TYPE_INTEGER: {
        char digits[16];
        char* end = std::to_chars(digits, digits + sizeof digits, value.int_at2()).ptr;
        out_.append_ascii(digits, static_cast<size_t>(end - digits));
        return true;
      }
      case TYPE_FLOAT:
        // JSON has no text for infinity or NaN: the Kel body raises.
        if (!std::isfinite(float_type::get(value))) return false;
        put(actions::mold_to_string(value, false));
        return true;
      case TYPE_WORD:
        // A word's mold is its name.
        if (put_ascii_name(value)) return true;
        return put_text_of(value, true);
      case TYPE_STRING: text(value); return true;
      case TYPE_BLOCK: return block(value, depth);
      case TYPE_MAP: return map(value, depth);
      case TYPE_OBJECT: return object(value, depth);
      default:
        if (!molded_here(value.type())) return false;
        return put_text_of(value, true);
    }
  }

  // The text, as the string the Kel body makes of it.
  void result(Cell* cell) const { out_.make(cell, 4000); }

 private:
  // The types whose JSON text is the string of their mold, none of whose
  // molds runs Kel code.
  static bool molded_here(TypeId type) {
    return word::is_any_word(type) || type == TYPE_CHAR || type == TYPE_DATE || type == TYPE_TIME ||
           type == TYPE_TUPLE || type == TYPE_PAIR;
  }

  void put(std::string_view text) {
    uint32_t bits = 0;
    for (char c : text) bits |= static_cast<uint8_t>(c);
    if (bits <= 0x7F) {
      out_.append_ascii(text.data(), text.size());
      return;
    }
    for (char c : text) out_.push_back(static_cast<uint8_t>(c));
  }
  void put_hex4(uint32_t code) {
    static const char kDigits[] = "0123456789ABCDEF";
    char hex[6] = {'\\', 'u'};
    for (int i = 0; i < 4; ++i) hex[2 + i] = kDigits[(code >> (12 - 4 * i)) & 15];
    out_.append_ascii(hex, 6);
  }
  // A word whose name is ASCII written as a JSON string: its form and the
  // mold of a word! are that name. False, with nothing written, for a name
  // outside ASCII, which goes through put_text_of.
  bool put_ascii_name(const Cell& word) {
    const std::string_view name = symbol::name(word::symbol_of(word));
    uint32_t bits = 0;
    for (char byte : name) bits |= static_cast<uint8_t>(byte);
    if (bits > 0x7F) return false;
    text_units(reinterpret_cast<const uint8_t*>(name.data()), 1, static_cast<uint32_t>(name.size()));
    return true;
  }
  // The value's mold (or form) written as a JSON string: the string! that
  // mold and form make in Kel, character by character, so that a name
  // whose text is no clean UTF-8 comes out as the Kel body writes it.
  // False, with nothing written, for a word whose name does not decode
  // (a lone surrogate in it): mold and form raise there, and the Kel body
  // gives that error as its own.
  bool put_text_of(const Cell& value, bool molded) {
    if (word::is_any_word(value.type()) && !name_decodes(word::symbol_of(value))) return false;
    stack::Guard guard;
    Cell* copy = stack::push(value);
    Cell* buffer = string::push_new(64);
    if (molded) actions::mold(copy, buffer, false, false, false, nullptr, 0x7FFFFFFF, 0);
    else actions::form(copy, buffer, nullptr, 0x7FFFFFFF);
    text(*buffer);
    return true;
  }
  static bool name_decodes(uint32_t symbol) {
    const std::string_view name = symbol::name(symbol);
    const std::string terminated(name);
    const auto* p = reinterpret_cast<const uint8_t*>(terminated.c_str());
    const uint8_t* end = p + terminated.size();
    while (p < end) {
      int32_t code_point;
      p = unicode::fast_decode_utf8_char(p, &code_point);
      if (code_point < 0) return false;
    }
    return true;
  }
  bool normal(uint32_t c) const {
    if (ascii_) return c >= 32 && c <= 127 && c != '"' && c != '\\';
    return c >= 32 && c != '"' && c != '\\';
  }
  // A character that is not normal, escaped.
  void escaped(uint32_t c) {
    switch (c) {
      case '"': put("\\\""); return;
      case '\\': put("\\\\"); return;
      case 0x08: put("\\b"); return;
      case 0x0C: put("\\f"); return;
      case 0x0A: put("\\n"); return;
      case 0x0D: put("\\r"); return;
      case 0x09: put("\\t"); return;
      default: break;
    }
    if (c <= 0xFFFF) {
      put_hex4(c);
      return;
    }
    uint32_t code = c - 0x10000;
    put_hex4(0xD800 + (code >> 10));
    put_hex4(0xDC00 + (code & 1023));
  }
  void text(const Cell& value) {
    uint32_t from = series::index_of(value);
    SeriesBuffer* buffer = series::buffer_of(&value);
    uint32_t unit = buffer->unit();
    uint32_t length = buffer->used() / unit;
    if (from > length) from = length;
    text_units(buffer->head_ptr() + uint64_t{from} * unit, unit, length - from);
  }
  // count characters of unit bytes from p, quoted: the runs of normal
  // characters go to the text whole, the others escaped one by one.
  void text_units(const uint8_t* p, uint32_t unit, uint32_t count) {
    out_.push_back('"');
    switch (unit) {
      case 1: text_run<uint8_t>(p, count); break;
      case 2: text_run<uint16_t>(p, count); break;
      default: text_run<uint32_t>(p, count); break;
    }
    out_.push_back('"');
  }
  template <class Unit>
  void text_run(const uint8_t* bytes, uint32_t count) {
    const auto* p = reinterpret_cast<const Unit*>(bytes);
    uint32_t run = 0;
    uint32_t bits = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t c = p[i];
      if (normal(c)) {
        bits |= c;
        continue;
      }
      if (i > run) out_.append_units(bytes + size_t{run} * sizeof(Unit), sizeof(Unit), i - run, bits);
      escaped(c);
      run = i + 1;
      bits = 0;
    }
    if (count > run) out_.append_units(bytes + size_t{run} * sizeof(Unit), sizeof(Unit), count - run, bits);
  }
  void put_indent() {
    SeriesBuffer* buffer = series::buffer_of(indent_);
    uint32_t unit = buffer->unit();
    uint32_t length = buffer->used() / unit;
    uint32_t from = std::min(series::index_of(*indent_), length);
    const uint8_t* p = buffer->head_ptr() + uint64_t{from} * unit;
    uint32_t bits = 0;
    for (uint32_t i = 0; i < length - from; ++i) bits |= unicode::get_char(p + uint64_t{i} * unit, unit);
    for (int level = 0; level < level_; ++level) out_.append_units(p, unit, length - from, bits);
  }
  void open(char bracket) {
    out_.push_back(static_cast<uint8_t>(bracket));
    if (indent_ != nullptr) {
      out_.push_back('\n');
      ++level_;
      put_indent();
    }
  }
  void between() {
    out_.push_back(',');
    if (indent_ != nullptr) {
      out_.push_back('\n');
      put_indent();
    }
  }
  void close(char bracket) {
    if (indent_ != nullptr) {
      out_.push_back('\n');
      --level_;
      put_indent();
    }
    out_.push_back(static_cast<uint8_t>(bracket));
  }
  // A container met again while it is written holds itself.
  bool enter(const Cell& container, int depth) {
    if (depth >= kMaxDepth) return false;
    for (const Cell& held : open_) {
      if (held.type() == container.type() && held.data2 == container.data2 && held.data1 == container.data1)
        return false;
    }
    open_.push_back(container);
    return true;
  }

  bool block(const Cell& value, int depth) {
    uint32_t from = series::index_of(value);
    if (from >= block::length_from_head(&value)) {
      put("[]");
      return true;
    }
    if (!enter(value, depth)) return false;
    open('[');
    // The block is read again at every element: nothing here changes it.
    for (uint32_t i = from; i < block::length_from_head(&value); ++i) {
      if (i > from) between();
      Cell item = block::buffer_of(&value)->cells()[i];
      if (!this->value(item, depth + 1)) return false;
    }
    close(']');
    open_.pop_back();
    return true;
  }

  bool map(const Cell& value, int depth) {
    if (map::size(value) == 0) {
      put("{}");
      return true;
    }
    if (!enter(value, depth)) return false;
    open('{');
    Cell pairs = block::make_value(map::pairs_of(value));
    bool first = true;
    for (uint32_t i = 0; i + 1 < block::length_from_head(&pairs); i += 2) {
      Cell key = block::buffer_of(&pairs)->cells()[i];
      Cell item = block::buffer_of(&pairs)->cells()[i + 1];
      if (item.header == 0) continue;  // a removed entry
      if (!first) between();
      first = false;
      // As the Kel body: a key of any-word! formed, a string as it is,
      // the rest (refinements and issues too) molded.
      if (key.is(TYPE_WORD) || key.is(TYPE_SET_WORD) || key.is(TYPE_GET_WORD) || key.is(TYPE_LIT_WORD)) {
        if (!put_ascii_name(key) && !put_text_of(key, false)) return false;
      } else if (key.is(TYPE_STRING)) {
        text(key);
      } else if (key.is(TYPE_INTEGER) || key.is(TYPE_CHAR) || molded_here(key.type())) {
        if (!put_text_of(key, true)) return false;
      } else {
        return false;
      }
      put(indent_ != nullptr ? std::string_view(": ") : std::string_view(":"));
      if (!this->value(item, depth + 1)) return false;
    }
    close('}');
    open_.pop_back();
    return true;
  }

  // An object: its words (words-of) in order, each named by its spelling
  // and followed by its field's value, as a map's keys and values.
  bool object(const Cell& value, int depth) {
    const NodeId context = object::context_of(value);
    const uint32_t count = context::word_count(context);
    if (count == 0) {
      put("{}");
      return true;
    }
    if (!enter(value, depth)) return false;
    open('{');
    for (uint32_t i = 0; i < count; ++i) {
      // Read anew at every field: forming a name allocates, and the
      // context is read where it lies.
      const Cell word = *context::word_at(context, i);
      const Cell item = context::values_head(context)[i];
      if (i > 0) between();
      if (!put_ascii_name(word) && !put_text_of(word, false)) return false;
      put(indent_ != nullptr ? std::string_view(": ") : std::string_view(":"));
      if (!this->value(item, depth + 1)) return false;
    }
    close('}');
    open_.pop_back();
    return true;
  }

  const Cell* indent_;
  bool ascii_;
  int level_ = 0;
  std::vector<Cell> open_;
  compiled::TextBuffer out_;
};

}  // namespace

void clear_block(Cell* held) {
  if (held != nullptr && held->is(TYPE_BLOCK)) block::rs_clear_from(held);
}

// The decoder's stack of open containers, which the Kel body empties first
// thing: a call handled here leaves it empty too.
void clear_decoder_stack() {
  clear_block(compiled::body_word_value(compiled::running_function(), "stack"));
}

// The encoder's list of open containers, which init-state empties at the
// start of every call (an error may have left it full).
void clear_open_containers() {
  Cell* init_state = compiled::body_word_value(compiled::running_function(), "init-state");
  if (init_state != nullptr) clear_block(compiled::body_word_value(*init_state, "open-containers"));
}

void load_json() {
  clear_decoder_stack();
  Cell input = stack::arguments()[0];
  Cell result;
  bool decoded;
  // The input stays pinned while the decoder reads it, not while the Kel
  // body runs.
  decoded = decode(input, &result);
  if (!decoded) return compiled::run_kel_body();
  stack::set_last(result);
}

void to_json() {
  clear_open_containers();
  Cell* frame = stack::arguments();
  Cell data = frame[0];
  bool pretty = frame[1].is(TYPE_LOGIC) && frame[1].data1 != 0;
  Cell indent = frame[2];
  bool ascii = frame[3].is(TYPE_LOGIC) && frame[3].data1 != 0;
  if (pretty && !indent.is(TYPE_STRING)) {
    compiled::run_kel_body();
    return;
  }
  Encoder encoder(pretty ? &indent : nullptr, ascii);
  if (!encoder.value(data, 0)) {
    compiled::run_kel_body();
    return;
  }
  Cell result;
  encoder.result(&result);
  stack::set_last(result);
}

}  // namespace kel::json_compiled

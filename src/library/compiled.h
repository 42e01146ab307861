// Compiled bodies of library functions: C++ routines that do exactly what
// the Kel body of a hot library function does (first, second ... last,
// empty?, words-of, values-of and body-of, the codecs, rejoin, split, pad,
// replace, mod and modulo, the profiler's event handler). The function! value keeps its Kel body for
// reflection (body-of, source, help) and for the calls the routine does not
// take: its info cell of compiled code holds the index of the routine here,
// and a call runs the routine on the function's frame instead of evaluating
// the body.
//
// Each routine is tied to its Kel code: it reads the frame by the
// interface it was written for, which attach() checks against the
// function's (arguments and refinements, in order) before attaching it, and
// the charsets, tables and state its Kel body uses it reads from the Kel
// code, not from copies of its own. A routine that meets an input it does
// not handle hands the call to the Kel body (run_kel_body), which then
// gives every result and error its own way.
#pragma once

#include <cstdint>
#include <string>

#include "datatypes/block.h"
#include "datatypes/word.h"
#include "runtime/cell.h"
#include "runtime/memory.h"
#include "runtime/upcalls.h"

namespace kel::compiled {

// A compiled body: reads the function's arguments from the current frame
// and leaves the result in its first cell.
using Body = void (*)();

// Attaches the compiled bodies to the library functions by name (after the
// boot has defined them). A function whose interface differs from the one
// its routine was written for keeps its Kel body. KEL_COMPILED_BODIES=off
// in the environment attaches none; =report attaches them and writes a line
// "compiled body handed over: NAME" to standard error at every call a
// routine hands to its Kel body (the differential tests count them).
void attach();
// Whether the routine of that name (as the table names it: "split",
// "system/tools/profiler") is attached to its function now.
bool attached(const char* name);

// The routine of an index stored in a function's info block, or null.
Body body(int32_t index);
// rejoin's routine for a plan that reduces the block itself
// (upcalls::OpenRejoin, CloseRejoin): 0 for another routine's index.
int32_t open_rejoin(int32_t index);
bool joins_block(int32_t index);
void close_rejoin(stack::Frame* frame, Cell* values, uint32_t count, Cell* at);
// A tracer's event handler for a routine that has one (the profiler's),
// which do/trace calls without a frame; null for the others.
upcalls::EventHandler event_handler(int32_t index);
// For the index of first ... fifth, the position each picks (1 to 5); for
// last's, kLastPosition; else 0. Such a routine on a block! reads one of
// its cells and does nothing else: it can neither raise nor run code.
constexpr int32_t kLastPosition = 6;
int32_t pick_position(int32_t index);
// The leaf of a routine that has one (empty?'s; first ... fifth's, for a
// block!), else null: the routine's answer from its argument values, for
// the values it takes without raising or running code (upcalls.h,
// CompiledLeaf).
upcalls::CompiledLeaf leaf(int32_t index);

// Called by a routine that leaves its call to the Kel body (an input it
// does not handle itself): runs the Kel body of the routine's function on
// the current frame, which must still hold the call's arguments, and leaves
// its result (or its error) as the call's.
void run_kel_body();
// The function value of the routine running now.
const Cell& running_function();
// Whether the value is the library function that the routine named (as
// the table names it) is attached to now: a routine that stands in for a
// call its Kel body makes checks the callee is still the one it knows.
bool is_attached_function(const Cell& value, const char* name);
// The value of the first word of that name in a function's body (bound
// where the Kel code binds it), or null: how a routine reaches the state,
// charsets and tables its Kel body uses.
Cell* body_word_value(const Cell& function, const char* name);

// A word of a function's Kel body, at any depth of its blocks, parens and
// paths, found at its first use and read where it lies afterwards (looked
// for again when that cell no longer holds it): how a hot routine reaches
// the state and tables its Kel body keeps, without searching the body at
// every call.
class BodyWord {
 public:
  // type: TYPE_WORD, or TYPE_SET_WORD for the literal a body assigns.
  BodyWord(const char* name, TypeId type);
  // The word's value now (its binding's cell: read it before anything may
  // allocate), or null when the body holds no such word.
  Cell* value(const Cell& function) {
    if (bound_values_ != 0 && function.is(TYPE_FUNCTION)) {
      SeriesBuffer* body = memory::buffer_of(node_);
      if (index_ < body->cell_count()) {
        const Cell& cell = body->cells()[index_];
        if (cell.header == bound_.header && cell.data1 == bound_.data1 && cell.data2 == bound_.data2 &&
            cell.data3 == bound_.data3) {
          SeriesBuffer* values = memory::buffer_of(bound_values_);
          if (bound_index_ < values->cell_count()) return values->cells() + bound_index_;
        }
      }
    }
    return look_up(function);
  }
  // The cell after the word in its block (the value a set-word takes from
  // a literal), or null.
  Cell* next(const Cell& function);
  // The block the word lies in, at the word (a statement of the body to
  // evaluate from there); false when the body holds no such word. Read in
  // place while the cell found last still holds the word (what find checks
  // first), a routine asking at every call.
  bool position(const Cell& function, Cell* block) {
    if (node_ != 0 && symbol_ != 0 && function.is(TYPE_FUNCTION)) {
      SeriesBuffer* buffer = memory::buffer_of(node_);
      if (index_ < buffer->cell_count()) {
        const Cell& cell = buffer->cells()[index_];
        if (cell.is(type_) && word::symbol_of(cell) == found_symbol_) {
          *block = block::make_value(node_, index_);
          return true;
        }
      }
    }
    return look_for_position(function, block);
  }
  // Whether the word was last found (by value, next or position) at that
  // index of that block.
  bool found_at(NodeId node, uint32_t index) const { return node_ == node && index_ == index; }

 private:
  Cell* find(const Cell& function);
  // position() when the word's cell has changed or was never found.
  bool look_for_position(const Cell& function, Cell* block);
  // value() when the word's cell has changed or was never read.
  Cell* look_up(const Cell& function);
  const char* name_;
  TypeId type_;
  uint32_t symbol_ = 0;
  uint32_t found_symbol_ = 0;  // the symbol of the cell found, as spelled there
  NodeId node_ = 0;
  uint32_t index_ = 0;
  // The word's cell when its value was last read in an object's context,
  // with that context's values (fixed when the context is made) and the
  // word's index there: while the body's cell is still that cell, the
  // value is read there without looking the binding up again.
  Cell bound_{};
  NodeId bound_values_ = 0;
  uint32_t bound_index_ = 0;
};

// Text that a routine writes: ASCII in one byte a character until the
// first other character, which widens it to code points. make() puts it in
// a new string! (room for at least capacity characters), in the unit
// appends would have left: 1 for ASCII, 2 up to U+FFFF, else 4.
class TextBuffer {
 public:
  void push_back(char32_t c) {
    if (!wide_ && c <= 0x7F) narrow_.push_back(static_cast<char>(c));
    else push_wide(c);
  }
  void append(const std::u32string& text) {
    for (char32_t c : text) push_back(c);
  }
  // Bytes that are all ASCII.
  void append_ascii(const char* text, size_t length) {
    if (!wide_) {
      narrow_.append(text, length);
      return;
    }
    size_t at = wide_text_.size();
    wide_text_.resize(at + length);
    for (size_t i = 0; i < length; ++i) wide_text_[at + i] = static_cast<uint8_t>(text[i]);
  }
  // count characters of unit bytes each from p, as a string buffer holds
  // them; bits is every character or-ed together (the caller read them).
  void append_units(const uint8_t* p, uint32_t unit, uint32_t count, uint32_t bits) {
    if (!wide_ && bits <= 0x7F && unit == 1) narrow_.append(reinterpret_cast<const char*>(p), count);
    else append_units_slowly(p, unit, count, bits);
  }
  void make(Cell* cell, uint32_t capacity) const;
  // The characters written so far.
  size_t size() const { return wide_ ? wide_text_.size() : narrow_.size(); }

 private:
  void push_wide(char32_t c);
  void append_units_slowly(const uint8_t* p, uint32_t unit, uint32_t count, uint32_t bits);
  void widen();
  std::string narrow_;
  std::u32string wide_text_;
  bool wide_ = false;
  uint32_t bits_ = 0;  // every wide character or-ed together: tells the unit make() needs
};

}  // namespace kel::compiled

// Compiled bodies of library functions (see compiled.h).
#include "library/compiled.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/none.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/runtime_words.h"
#include "datatypes/series.h"
#include "datatypes/block.h"
#include "datatypes/word.h"
#include "datatypes/symbol.h"
#include "evaluator/interpreter.h"
#include "evaluator/trace.h"
#include "library/csv_compiled.h"
#include "library/json_compiled.h"
#include "library/math_compiled.h"
#include "library/series_compiled.h"
#include "library/tools_compiled.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/string_buffer.h"
#include "runtime/string_units.h"
#include "runtime/actions.h"
#include "runtime/datatype_registry.h"
#include "runtime/stack.h"

namespace kel::compiled {

namespace {
// pick s n: the body of first ... fifth.
template <int32_t N>
void pick_nth() {
  Cell* s = stack::arguments();
  Cell index = integer::make(N);
  Cell* result = actions::handler_for<Action::pick>(*s)(s, N, &index);
  stack::set_last(*result);
}

int32_t length_of(Cell* s) {
  return actions::handler_for<Action::length_q>(*s)(s);
}

// pick s length? s
void last() {
  Cell* s = stack::arguments();
  int32_t n = length_of(s);
  Cell index = integer::make(n);
  Cell* result = actions::handler_for<Action::pick>(*s)(s, n, &index);
  stack::set_last(*result);
}

// either none? data [true] [zero? length? data]
void empty() {
  Cell* data = stack::arguments();
  if (data->is(TYPE_NONE)) {
    logic::box(true);
    return;
  }
  logic::box(length_of(data) == 0);
}

// reflect :value 'words (or 'values, 'body): the bodies of words-of (and
// keys-of, the same function), values-of and body-of, for a map! or an
// object!, whose reflections of these make a new block and neither raise
// nor run code. Any other value, or a body whose reflect no longer holds
// the action, is left to the Kel body, which raises its own way.
BodyWord reflect_words("reflect", TYPE_WORD);
BodyWord reflect_values("reflect", TYPE_WORD);
BodyWord reflect_body("reflect", TYPE_WORD);

void reflect_field(BodyWord& word, uint32_t field) {
  Cell* value = stack::arguments();
  const Cell* reflect = word.value(running_function());
  if (!(value->is(TYPE_MAP) || value->is(TYPE_OBJECT)) || reflect == nullptr || !reflect->is(TYPE_ACTION) ||
      native::number_of(*reflect) != static_cast<uint32_t>(Action::reflect))
    return run_kel_body();
  Cell* result = actions::handler_for<Action::reflect>(*value)(value, static_cast<int>(field));
  stack::set_last(*result);
}
void words_of() { reflect_field(reflect_words, runtime_words::words); }
void values_of() { reflect_field(reflect_values, runtime_words::values); }
void body_of() { reflect_field(reflect_body, runtime_words::body); }

// empty?'s answer for none and for the series whose length the length?
// action's leaf gives (a negative length is no empty series, as above).
Cell empty_leaf(const Cell* arguments) {
  const Cell& data = arguments[0];
  if (data.is(TYPE_NONE)) return logic::make(true);
  const LeafHandler length = action_leaf(data.type(), static_cast<uint32_t>(Action::length_q));
  if (length == nullptr) return Cell{};
  const Cell n = length(arguments);
  if (n.is(TYPE_NONE)) return logic::make(false);
  if (!n.is(TYPE_INTEGER)) return Cell{};
  return logic::make(n.int_at2() == 0);
}

// first ... fifth's answer for a block!: its cell, or none past its tail,
// as the block's pick reads it. Other series are left to the body.
template <int32_t N>
Cell pick_leaf(const Cell* arguments) {
  const Cell& s = arguments[0];
  if (!s.is(TYPE_BLOCK)) return Cell{};
  SeriesBuffer* buffer = block::buffer_of(&s);
  const uint64_t at = uint64_t{series::index_of(s)} + (N - 1);
  return at < buffer->cell_count() ? buffer->cells()[at] : none::value;
}

struct Entry {
  // The function's word, or a path of object fields from a global word.
  const char* name;
  // The interface the routine reads its frame by: the function's arguments
  // and refinements in order, up to /local ("data /pretty indent /ascii").
  const char* interface;
  Body body;
  // The same work as a tracer's event handler (system/tools/profiler), or
  // null.
  upcalls::EventHandler event_handler;
  // Whether the routine may hand a call back to the Kel body; such a body
  // is left to the Kel code while the tracer runs, so that the trace shows
  // one call, as the Kel code makes it.
  bool hands_over;
};
constexpr Entry kBodies[] = {
    {"first", "s", pick_nth<1>, nullptr, false},
    {"second", "s", pick_nth<2>, nullptr, false},
    {"third", "s", pick_nth<3>, nullptr, false},
    {"fourth", "s", pick_nth<4>, nullptr, false},
    {"fifth", "s", pick_nth<5>, nullptr, false},
    {"last", "s", last, nullptr, false},
    {"empty?", "data", empty, nullptr, false},
    {"load-json", "input", json_compiled::load_json, nullptr, true},
    {"to-json", "data /pretty indent /ascii", json_compiled::to_json, nullptr, true},
    {"load-csv", "data /with delimiter /header /as-columns /as-records /flat /trim /quote qt-char",
     csv_compiled::load_csv, nullptr, true},
    {"to-csv", "data /with delimiter /skip size /quote qt-char", csv_compiled::to_csv, nullptr, true},
    {"rejoin", "block", series_compiled::rejoin, nullptr, true},
    {"split", "series dlm", series_compiled::split, nullptr, true},
    {"replace", "series pattern value /all /deep /case", series_compiled::replace, nullptr, true},
    {"pad", "str n /left /with c", series_compiled::pad, nullptr, true},
    {"mod", "a b", math_compiled::mod, nullptr, true},
    {"modulo", "a b", math_compiled::modulo, nullptr, true},
    {"words-of", "value", words_of, nullptr, true},
    {"values-of", "value", values_of, nullptr, true},
    {"body-of", "value", body_of, nullptr, true},
    {"system/tools/profiler", "event code offset value ref frame", tools_compiled::profiler,
     tools_compiled::profiler_event, true},
};
constexpr int32_t kCount = sizeof kBodies / sizeof kBodies[0];
// first ... fifth lead the table, in order (pick_position).
static_assert(std::string_view(kBodies[0].name) == "first" && std::string_view(kBodies[4].name) == "fifth");
static_assert(std::string_view(kBodies[5].name) == "last");

// The function values the routines belong to, for handing a call over.
Cell attached_functions[kCount];
bool attached_now[kCount];
bool rooted = false;
// KEL_COMPILED_BODIES=report: every hand-over is written to standard error.
bool report_hand_overs = false;
// The index of the routine running now (set at its lookup).
int32_t running = -1;

// The value a name of the table leads to: a global word, then object fields.
const Cell* named_value(std::string_view name) {
  size_t slash = name.find('/');
  const Cell* value = context::global_slot(symbol::make(std::string(name.substr(0, slash))));
  while (value != nullptr && slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
    slash = name.find('/');
    if (!object::is_object_kind(value->type())) return nullptr;
    uint32_t field = symbol::resolve(symbol::make(std::string(name.substr(0, slash))));
    if (object::find_field_index(object::context_of(*value), field) < 0) return nullptr;
    value = object::find_field(object::context_of(*value), field);
  }
  return value;
}

// The function's interface as the table writes it: its argument words and
// refinements in order, up to /local.
std::string interface_of(const Cell& function) {
  std::string text;
  SeriesBuffer* spec = memory::buffer_of(function::interface_node(function));
  for (uint32_t i = 0; i < spec->cell_count(); ++i) {
    const Cell& item = spec->cells()[i];
    bool refinement = item.is(TYPE_REFINEMENT);
    if (!refinement && !item.is(TYPE_WORD) && !item.is(TYPE_LIT_WORD) && !item.is(TYPE_GET_WORD)) continue;
    std::string_view name = symbol::name(word::symbol_of(item));
    if (refinement && name == "local") break;
    if (!text.empty()) text += ' ';
    if (refinement) text += '/';
    text += name;
  }
  return text;
}
}  // namespace

bool is_attached_function(const Cell& value, const char* name) {
  // The index of the name last asked for, kept: a routine asks about the
  // same callee at every call.
  static const char* last_name = nullptr;
  static int32_t last_index = -1;
  if (name != last_name) {
    last_index = -1;
    for (int32_t i = 0; i < kCount; ++i)
      if (std::strcmp(kBodies[i].name, name) == 0) last_index = i;
    last_name = name;
  }
  const int32_t i = last_index;
  return i >= 0 && attached_now[i] && value.is(TYPE_FUNCTION) &&
         function::info_node(value) == function::info_node(attached_functions[i]) &&
         function::info(value, function::kInfoCode)->is(TYPE_INTEGER);
}

int32_t pick_position(int32_t index) {
  return index >= 0 && index <= 4 ? index + 1 : index == 5 ? kLastPosition : 0;
}

namespace {
// Each routine's leaf by its index, worked out once at start-up (not at
// compile time: a sanitized build cannot compare function addresses in a
// constant expression): an operator made from modulo asks for its leaf at
// every operation.
struct Leaves {
  upcalls::CompiledLeaf of[kCount] = {};
};
const Leaves kLeaves = [] {
  Leaves leaves;
  const upcalls::CompiledLeaf kPickLeaves[] = {pick_leaf<1>, pick_leaf<2>, pick_leaf<3>, pick_leaf<4>,
                                                   pick_leaf<5>};
  for (int32_t i = 0; i < kCount; ++i) {
    const Body body = kBodies[i].body;
    leaves.of[i] = i < 5 ? kPickLeaves[i]  // first ... fifth
                   : body == empty ? empty_leaf
                   : body == math_compiled::mod ? math_compiled::mod_leaf
                   : body == math_compiled::modulo ? math_compiled::modulo_leaf
                                                    : nullptr;
  }
  return leaves;
}();
}  // namespace

upcalls::CompiledLeaf leaf(int32_t index) {
  return index >= 0 && index < kCount ? kLeaves.of[index] : nullptr;
}

void attach() {
  // KEL_COMPILED_BODIES=off leaves every library function to its Kel body
  // (the tests run the case files of these functions both ways).
  const char* setting = std::getenv("KEL_COMPILED_BODIES");
  if (setting != nullptr && std::strcmp(setting, "off") == 0) return;
  report_hand_overs = setting != nullptr && std::strcmp(setting, "report") == 0;
  if (!rooted) {
    for (Cell& function : attached_functions) {
      function = make_cell(TYPE_NONE);
      collector::add_global_root(&function);
    }
    rooted = true;
  }
  for (int32_t i = 0; i < kCount; ++i) {
    attached_now[i] = false;
    const Cell* found = named_value(kBodies[i].name);
    if (found == nullptr || !found->is(TYPE_FUNCTION)) continue;
    // A routine reads the frame by its own interface: any other would have
    // it read the wrong cells.
    if (interface_of(*found) != kBodies[i].interface) continue;
    Cell function = *found;
    *function::info(function, function::kInfoCode) = integer::make(i);
    attached_functions[i] = function;
    attached_now[i] = true;
  }
}

bool attached(const char* name) {
  for (int32_t i = 0; i < kCount; ++i) {
    if (std::strcmp(kBodies[i].name, name) != 0 || !attached_now[i]) continue;
    const Cell* found = named_value(name);
    return found != nullptr && found->is(TYPE_FUNCTION) &&
           function::info_node(*found) == function::info_node(attached_functions[i]) &&
           function::info(*found, function::kInfoCode)->is(TYPE_INTEGER);
  }
  return false;
}

upcalls::EventHandler event_handler(int32_t index) {
  return index >= 0 && index < kCount ? kBodies[index].event_handler : nullptr;
}

Body body(int32_t index) {
  if (index < 0 || index >= kCount) return nullptr;
  if (kBodies[index].hands_over && trace::active()) return nullptr;
  running = index;
  return kBodies[index].body;
}

namespace {
constexpr int32_t index_of_body(std::string_view name) {
  for (int32_t i = 0; i < kCount; ++i)
    if (std::string_view(kBodies[i].name) == name) return i;
  return -1;
}
constexpr int32_t kRejoin = index_of_body("rejoin");
static_assert(kRejoin >= 0);
}  // namespace

int32_t open_rejoin(int32_t index) {
  if (index != kRejoin || body(index) == nullptr) return 0;
  return series_compiled::open_rejoin();
}

bool joins_block(int32_t index) { return index == kRejoin; }

void close_rejoin(stack::Frame* frame, Cell* values, uint32_t count, Cell* at) {
  // Routines run in the block's expressions have been the running one
  // since: the join may hand over to rejoin's Kel body.
  running = kRejoin;
  series_compiled::close_rejoin(frame, values, count, at);
}

void TextBuffer::widen() {
  wide_text_.reserve(narrow_.size() * 2 + 16);
  wide_text_.assign(narrow_.begin(), narrow_.end());
  std::string().swap(narrow_);
  wide_ = true;
}

void TextBuffer::push_wide(char32_t c) {
  if (!wide_) widen();
  bits_ |= c;
  wide_text_.push_back(c);
}

void TextBuffer::append_units_slowly(const uint8_t* p, uint32_t unit, uint32_t count, uint32_t bits) {
  if (!wide_ && bits <= 0x7F) {
    size_t at = narrow_.size();
    narrow_.resize(at + count);
    for (uint32_t i = 0; i < count; ++i, p += unit) narrow_[at + i] = static_cast<char>(unicode::get_char(p, unit));
    return;
  }
  if (!wide_) widen();
  bits_ |= bits;
  size_t at = wide_text_.size();
  wide_text_.resize(at + count);
  char32_t* to = wide_text_.data() + at;
  if (unit == 4) {
    // Units of 4 bytes are little-endian integers, as char32_t is here.
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(to, p, size_t{count} * 4);
    return;
  }
  for (uint32_t i = 0; i < count; ++i, p += unit) to[i] = unicode::get_char(p, unit);
}

void TextBuffer::make(Cell* cell, uint32_t capacity) const {
  if (!wide_) {
    uint64_t length = narrow_.size();
    memory::check_series_size(length);
    string::load_at(cell, static_cast<uint32_t>(length < capacity ? capacity : length), 1);
    SeriesBuffer* buffer = memory::buffer_of(cell->data2);
    if (length != 0) std::memcpy(buffer->head_ptr(), narrow_.data(), length);
    buffer->tail = buffer->offset + static_cast<uint32_t>(length);
    return;
  }
  // The widest character has the highest bit of them all: its unit is
  // read off the or of them.
  uint32_t unit = bits_ <= 0x7F ? 1 : bits_ <= 0xFFFF ? 2 : 4;
  uint64_t length = wide_text_.size();
  memory::check_series_size(length * unit);
  string::load_at(cell, static_cast<uint32_t>(length < capacity ? capacity : length), unit);
  SeriesBuffer* buffer = memory::buffer_of(cell->data2);
  uint8_t* p = buffer->head_ptr();
  if (unit == 4) {
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(p, wide_text_.data(), length * 4);
  } else {
    for (char32_t c : wide_text_) {
      unicode::put_char(p, unit, c);
      p += unit;
    }
  }
  buffer->tail = buffer->offset + static_cast<uint32_t>(length * unit);
}

const Cell& running_function() {
  if (running < 0 || running >= kCount) fire(ErrorId::internal_feature_na);
  return attached_functions[running];
}

void run_kel_body() {
  int32_t index = running;
  if (index < 0 || index >= kCount) fire(ErrorId::internal_feature_na);
  const Cell function = attached_functions[index];
  NodeId context = function::context_of(function);
  // The routine runs on its function's frame; a copy of the function with
  // a context of its own would bind its body elsewhere.
  if (stack::current_frame()->function_context != context) fire(ErrorId::internal_feature_na);
  if (report_hand_overs) std::fprintf(stderr, "compiled body handed over: %s\n", kBodies[index].name);
  interpreter::call_kel_body(function, context);
}

Cell* body_word_value(const Cell& function, const char* name) {
  if (!function.is(TYPE_FUNCTION)) return nullptr;
  const uint32_t wanted = symbol::resolve(symbol::make(name));
  Cell body = *function::info(function, function::kInfoBody);
  if (!body.is(TYPE_BLOCK)) return nullptr;
  for (uint32_t i = 0; i < block::length_from_head(&body); ++i) {
    Cell cell = block::buffer_of(&body)->cells()[i];
    if (cell.is(TYPE_WORD) && symbol::resolve(word::symbol_of(cell)) == wanted) return context::get(&cell);
  }
  return nullptr;
}

BodyWord::BodyWord(const char* name, TypeId type) : name_(name), type_(type) {}

Cell* BodyWord::find(const Cell& function) {
  if (!function.is(TYPE_FUNCTION)) return nullptr;
  if (symbol_ == 0) symbol_ = symbol::resolve(symbol::make(name_));
  if (node_ != 0) {
    SeriesBuffer* buffer = memory::buffer_of(node_);
    if (index_ < buffer->cell_count()) {
      Cell* cell = buffer->cells() + index_;
      if (cell->is(type_) && word::symbol_of(*cell) == found_symbol_) return cell;
    }
    node_ = 0;
  }
  // The body's blocks, parens and paths, first found first searched.
  std::vector<NodeId> blocks{function::info(function, function::kInfoBody)->is(TYPE_BLOCK)
                                 ? function::info(function, function::kInfoBody)->data2
                                 : 0};
  for (size_t b = 0; b < blocks.size() && blocks[b] != 0; ++b) {
    SeriesBuffer* buffer = memory::buffer_of(blocks[b]);
    for (uint32_t i = 0; i < buffer->cell_count(); ++i) {
      const Cell& cell = buffer->cells()[i];
      if (cell.is(type_) && symbol::resolve(word::symbol_of(cell)) == symbol_) {
        node_ = blocks[b];
        index_ = i;
        found_symbol_ = word::symbol_of(cell);
        return buffer->cells() + i;
      }
      if ((cell.is(TYPE_BLOCK) || cell.is(TYPE_PAREN) || cell.is(TYPE_PATH)) &&
          std::find(blocks.begin(), blocks.end(), cell.data2) == blocks.end())
        blocks.push_back(cell.data2);
    }
  }
  return nullptr;
}

Cell* BodyWord::look_up(const Cell& function) {
  bound_values_ = 0;
  Cell* word = find(function);
  if (word == nullptr) return nullptr;
  // A word of an object's or the global context: its value lies in the
  // context's values block.
  const NodeId context = word::context_of(*word);
  const int32_t index = word::index_of(*word);
  if (context != 0 && index >= 0 && !context::on_stack(context)) {
    SeriesBuffer* values = memory::buffer_of(context::values_node(context));
    if (static_cast<uint32_t>(index) < values->cell_count()) {
      bound_ = *word;
      bound_values_ = context::values_node(context);
      bound_index_ = static_cast<uint32_t>(index);
      return values->cells() + index;
    }
  }
  return context::get(word);
}

bool BodyWord::look_for_position(const Cell& function, Cell* block) {
  if (find(function) == nullptr) return false;
  *block = block::make_value(node_, index_);
  return true;
}

Cell* BodyWord::next(const Cell& function) {
  Cell* word = find(function);
  if (word == nullptr || index_ + 1 >= memory::buffer_of(node_)->cell_count()) return nullptr;
  return word + 1;
}

}  // namespace kel::compiled

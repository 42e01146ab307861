// Compiled body of system/tools/profiler (see tools_compiled.h).
//
// Every change the Kel body makes to a block it makes here as the action
// would (append, change, take, the pokes of its set-paths), so the blocks
// hold the same cells afterwards; find and = compare the names as the
// datatypes compare them. Nothing here runs Kel code (a block an object
// owns, whose changes its owner hears of, goes to the Kel body). The
// routine decides whether it takes a call before it changes anything. The
// times are dates from the clock now/precise reads.
//
// do/trace reaches the routine without a frame (profiler_event): the
// tracer's result is dropped, and nothing here could see a frame or raise.
#include "library/tools_compiled.h"

#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/date.h"
#include "datatypes/integer.h"
#include "datatypes/none.h"
#include "datatypes/object.h"
#include "datatypes/ownership.h"
#include "datatypes/series.h"
#include "datatypes/argument_checks.h"
#include "datatypes/symbol.h"
#include "datatypes/time.h"
#include "datatypes/word.h"
#include "library/compiled.h"
#include "runtime/actions.h"
#include "runtime/collector.h"
#include "runtime/platform.h"
#include "runtime/series_tail.h"
#include "runtime/stack.h"

namespace kel::tools_compiled {

namespace {

// now/precise from one reading of the clock. The date and the whole
// seconds of the local time of day are those now_moment gives for the
// reading's second, kept while the second and the environment (a change of
// TZ moves the zone) stay the same: a reading within the second is then the
// clock's alone, the sum done as now/precise does it.
struct KeptSecond {
  time_t second = -1;
  uint32_t environment = 0;
  uint32_t date = 0;
  double time_of_day = 0;
  double zone_seconds = 0;
};
KeptSecond kept_second;

// Keeps the fields of the second of *reading, which moves to a later
// reading when the second turns meanwhile.
[[gnu::noinline]] void keep_second(timespec* reading) {
  for (;;) {
    const uint32_t environment = platform::environment_changes();
    const platform::Moment whole = platform::now_moment(false, false);
    timespec after{};
    ::clock_gettime(CLOCK_REALTIME, &after);
    // now_moment read the clock between the two readings: within their
    // second when they share it.
    if (after.tv_sec == reading->tv_sec && environment == platform::environment_changes()) {
      kept_second = {after.tv_sec, environment, whole.date, whole.time_of_day,
                     date::zone_seconds(date::zone_of(whole.date))};
      *reading = after;
      return;
    }
    *reading = after;
  }
}

Cell precise_now() {
  timespec reading{};
  ::clock_gettime(CLOCK_REALTIME, &reading);
  if (reading.tv_sec != kept_second.second || platform::environment_changes() != kept_second.environment)
      [[unlikely]]
    keep_second(&reading);
  Cell current = make_cell(TYPE_DATE, kept_second.date | date::kTimeFlag);
  const double time_of_day = kept_second.time_of_day + static_cast<double>(reading.tv_nsec) / 1e9;
  current.set_double(time_of_day - kept_second.zone_seconds);
  return current;
}

bool any_function(TypeId type) {
  return type == TYPE_NATIVE || type == TYPE_ACTION || type == TYPE_OP || type == TYPE_FUNCTION ||
         type == TYPE_ROUTINE;
}

bool truthy(const Cell& value) {
  return !value.is(TYPE_NONE) && !(value.is(TYPE_LOGIC) && value.data1 == 0) && !value.is(TYPE_UNSET);
}

// The buffer of a block the routine may change as the Kel body would: at
// its head, no object hearing of its changes; null for any other value.
// It stays where it is until the routine appends to it or allocates.
[[gnu::always_inline]] inline SeriesBuffer* plain_block(const Cell& value) {
  if (!value.is(TYPE_BLOCK) || series::index_of(value) != 0) return nullptr;
  SeriesBuffer* buffer = block::buffer_of(&value);
  return (buffer->flags & series_flags::kOwned) == 0 ? buffer : nullptr;  // ownership::series_owned
}

// A cell of a block, or none past its tail (pick).
[[gnu::always_inline]] inline Cell cell_at(SeriesBuffer* buffer, uint32_t position) {
  return position < buffer->cell_count() ? buffer->cells()[position] : none::value;
}

// A write of a cell below the tail of a block the routine changes (change,
// or a set-path's poke), told to the memory manager as poke would tell it:
// a block of code with a plan loses it, and the summaries' flag goes until
// the routine seals the block again.
[[gnu::always_inline]] inline void write_cell(SeriesBuffer* buffer, uint32_t position, const Cell& value) {
  if (buffer->flags & (series_flags::kPlanned | series_flags::kReplayChecked | series_flags::kMadeAsRecorded)) [[unlikely]]
    memory::note_watched_change(buffer);
  buffer->flags &= ~series_flags::kMirrored;
  buffer->cells()[position] = value;
}

// take/part from a position to the tail of the same block: the tail moves
// there, told to the memory manager as write_cell tells it.
[[gnu::always_inline]] inline void cut_tail(SeriesBuffer* buffer, uint32_t position) {
  if (buffer->flags & (series_flags::kPlanned | series_flags::kReplayChecked | series_flags::kMadeAsRecorded)) [[unlikely]]
    memory::note_watched_change(buffer);
  buffer->flags &= ~series_flags::kMirrored;
  buffer->tail = buffer->offset + position * sizeof(Cell);
}

// Three appends (append/only) of a value to a block no object owns, at its
// tail: the cells as they are. A buffer with room for the three takes them
// at once; one without grows as the appends would grow it.
void append_triple(const Cell& block, const Cell& first, const Cell& second, const Cell& third) {
  SeriesBuffer* buffer = block::buffer_of(&block);
  if (uint64_t{buffer->tail} + 3 * sizeof(Cell) <= buffer->size) [[likely]] {
    if (buffer->flags & (series_flags::kPlanned | series_flags::kReplayChecked | series_flags::kMadeAsRecorded)) [[unlikely]]
    memory::note_watched_change(buffer);
    buffer->flags &= ~series_flags::kMirrored;
    Cell* cells = reinterpret_cast<Cell*>(buffer->tail_ptr());
    cells[0] = first;
    cells[1] = second;
    cells[2] = third;
    buffer->tail += 3 * sizeof(Cell);
    return;
  }
  const Cell cells[3] = {first, second, third};  // they may lie in the buffer that grows
  for (const Cell& cell : cells) *alloc_tail(&buffer) = cell;
}

// Whether a cell of a block equals the key as find and = compare them (op
// kCmpFind or kCmpEqual): two words of any kind by their names, any other
// pair through its datatype.
bool equal_name(const Cell& cell, const Cell& key, int32_t op) {
  if (word::is_any_word(cell.type()) && word::is_any_word(key.type()) && !cell.is(TYPE_ISSUE) &&
      !key.is(TYPE_ISSUE))
    return symbol::resolve(word::symbol_of(cell)) == symbol::resolve(word::symbol_of(key));
  Cell a = cell;
  Cell b = key;
  return actions::compare(&a, &b, op);
}

// Whether a word of any kind but issue! names the key, a word of the same
// kind range, whose canonical symbol is canonical: the same symbol, or an
// alias of it. The aliases are read from the symbol table where it lies:
// nothing here allocates.
inline bool names_word(const Cell& cell, uint32_t symbol, uint32_t canonical, const Cell* aliases) {
  if (cell.data2 == symbol) return true;
  if (cell.data2 == 0) return false;
  const auto alias = static_cast<int32_t>(aliases[cell.data2 - 1].data1);
  return (alias <= 0 ? cell.data2 : static_cast<uint32_t>(alias)) == canonical;
}

bool plain_word(const Cell& cell) { return word::is_any_word(cell.type()) && !cell.is(TYPE_ISSUE); }

// The positions of the block's triples below limit (0, 3, 6 ...), in order
// or from the last, until visit answers true: the position it answered
// for, or -1. The triples' first cells are compared with the key as find
// compares them: a word key by names_word, read where the cells lie; the
// other cells through their datatype, after which the cells are read anew.
template <bool kFromLast>
int64_t scan_triples(const Cell& block, const Cell& key, uint32_t limit) {
  const uint32_t end = std::min(limit, block::buffer_of(&block)->cell_count());
  if (end == 0) return -1;
  const bool word_key = plain_word(key);
  const uint32_t canonical = word_key ? symbol::resolve(word::symbol_of(key)) : 0;
  const Cell* aliases = memory::buffer_of(symbol::detail::table_node)->cells();
  const Cell* cells = block::buffer_of(&block)->cells();
  const uint32_t last = (end - 1) / 3 * 3;
  for (uint32_t step = 0, i = kFromLast ? last : 0; step <= last / 3; ++step, i = kFromLast ? i - 3 : i + 3) {
    const Cell& cell = cells[i];
    if (word_key && plain_word(cell)) {
      if (names_word(cell, key.data2, canonical, aliases)) return i;
      continue;
    }
    const bool equal = cell.is(TYPE_INTEGER) && key.is(TYPE_INTEGER) ? cell.data2 == key.data2
                                                                     : equal_name(cell, key, kCmpFind);
    if (equal) return i;
    cells = block::buffer_of(&block)->cells();
  }
  return -1;
}

// find/only/skip block key 3, from the head up to limit cells (/part): the
// position found, or -1.
int64_t find_triple(const Cell& block, const Cell& key, uint32_t limit) {
  return scan_triples<false>(block, key, limit);
}

// Whether find/only/skip block key 3 within the first limit cells finds
// anything: searched from the end, where a recursive call's own name lies
// nearest.
bool has_triple(const Cell& block, const Cell& key, uint32_t limit) { return scan_triples<true>(block, key, limit) >= 0; }
constexpr uint32_t kWhole = UINT32_MAX;

// The canonical symbol of a name that find compares by symbol (a word of
// any kind but issue!), or 0 for any other name: a cell that is not such a
// word never equals such a word under find, nor the other way round.
[[gnu::always_inline]] inline uint32_t name_key(const Cell& name) {
  return plain_word(name) ? symbol::resolve(word::symbol_of(name)) : 0;
}

// What the routine knows of fun-stk without reading it: the names of its
// open calls, by their canonical symbols (0 for a name that is not a
// word), and how many open calls each name has, indexed by the symbol
// (the symbol table numbers them densely). A return asks whether a call of
// its name is still open below its own entry: a scan of the whole call
// stack for every return of a name that is not recursive without it. The
// summary stands while the block is the one summarised and still carries
// series_flags::kMirrored, which the routine sets after its own writes and
// every other writer clears (memory::note_change); then the block holds as
// many triples as the summary and in that order. Otherwise it is read anew
// from the block.
class OpenCalls {
 public:
  // Makes the summary stand for calls (a plain block of whole triples),
  // whose buffer is given.
  [[gnu::always_inline]] void sync(const Cell& calls, const SeriesBuffer* buffer) {
    if (node_ != calls.data2 || (buffer->flags & series_flags::kMirrored) == 0 ||
        depth_ * 3 != buffer->cell_count()) [[unlikely]]
      read(calls);
  }
  bool usable() const { return node_ != 0; }
  // Notes an entry whose name's name_key is key.
  [[gnu::always_inline]] void push(uint32_t key) {
    if (depth_ == keys_.size()) [[unlikely]] keys_.resize(depth_ * 2 + 64);
    keys_[depth_++] = key;
    if (key == 0) return;
    if (key >= open_.size()) [[unlikely]] open_.resize(key + 1 + key / 2, 0);
    ++open_[key];
  }
  // Drops the entries from the triple at position on (take/part).
  void cut(uint32_t position) {
    while (depth_ * 3 > position) {
      const uint32_t key = keys_[--depth_];
      if (key != 0) --open_[key];
    }
  }
  // Whether an open entry names the word key (its name_key).
  bool has(uint32_t key) const { return key < open_.size() && open_[key] != 0; }
  // The block's flag, set once the routine's own writes are done (buffer
  // is the block's where it lies now).
  void seal(const Cell& calls, SeriesBuffer* buffer) {
    if (node_ == calls.data2) buffer->flags |= series_flags::kMirrored;
  }
  void forget() { node_ = 0; }

 private:
  // The summary read anew from the block.
  [[gnu::noinline]] void read(const Cell& calls) {
    const SeriesBuffer* buffer = block::buffer_of(&calls);
    node_ = calls.data2;
    for (uint32_t i = 0; i < depth_; ++i) open_[keys_[i]] = 0;
    depth_ = 0;
    const uint32_t count = buffer->cell_count() / 3 * 3;
    for (uint32_t i = 0; i < count; i += 3) push(name_key(block::buffer_of(&calls)->cells()[i]));
    if (count != buffer->cell_count()) node_ = 0;  // a part triple: no summary
  }

  NodeId node_ = 0;
  uint32_t depth_ = 0;          // the open entries: the first depth_ keys
  std::vector<uint32_t> keys_;  // their name_keys, bottom first
  std::vector<uint32_t> open_;  // by canonical symbol: its open calls
};
OpenCalls open_calls;

// What the routine knows of profiling without reading it: where the triple
// of each name that is a word lies, by its canonical symbol. A call finds
// its name's counts there instead of scanning every name counted so far.
// It stands on the same terms as OpenCalls: the same block, still flagged
// series_flags::kMirrored, as many triples. Names that are not words are
// looked for by a scan (they never equal a word).
class CountedNames {
 public:
  [[gnu::always_inline]] void sync(const Cell& profiling, const SeriesBuffer* buffer) {
    if (node_ != profiling.data2 || (buffer->flags & series_flags::kMirrored) == 0 ||
        triples_ * 3 != buffer->cell_count()) [[unlikely]]
      read(profiling);
  }
  // The summary read anew from the block.
  [[gnu::noinline]] void read(const Cell& profiling) {
    const SeriesBuffer* buffer = block::buffer_of(&profiling);
    node_ = profiling.data2;
    for (uint32_t key : keys_) where_[key] = 0;
    keys_.clear();
    triples_ = 0;
    const uint32_t count = buffer->cell_count();
    if (count % 3 != 0) {
      node_ = 0;  // a part triple: no summary
      return;
    }
    for (uint32_t i = 0; i < count; i += 3) add(name_key(block::buffer_of(&profiling)->cells()[i]), i);
  }
  bool usable() const { return node_ != 0; }
  // Notes the triple appended at position, whose name's name_key is key.
  void add(uint32_t key, uint32_t position) {
    ++triples_;
    if (key == 0) return;
    if (key >= where_.size()) where_.resize(key + 1 + key / 2, 0);
    // find takes the first triple of a name.
    if (where_[key] == 0) {
      where_[key] = position + 1;
      keys_.push_back(key);
    }
  }
  // find/only/skip profiling name 3 for a name whose name_key is key (not
  // 0): its position, or -1.
  int64_t find(uint32_t key) const { return key < where_.size() ? int64_t{where_[key]} - 1 : -1; }
  void seal(const Cell& profiling, SeriesBuffer* buffer) {
    if (node_ == profiling.data2) buffer->flags |= series_flags::kMirrored;
  }
  void forget() { node_ = 0; }

 private:
  NodeId node_ = 0;
  uint32_t triples_ = 0;
  std::vector<uint32_t> where_;  // by canonical symbol: its triple's position + 1, or 0
  std::vector<uint32_t> keys_;   // the symbols with a position in where_
};
CountedNames counted_names;

// find/only/skip profiling name 3, through the summary when it stands; key
// is the name's name_key.
[[gnu::always_inline]] inline int64_t find_counted(const Cell& profiling, const Cell& name, uint32_t key) {
  if (counted_names.usable() && key != 0) return counted_names.find(key);
  return find_triple(profiling, name, kWhole);
}

// The symbols of the events the body takes, made at the first event.
struct Events {
  uint32_t init = 0, call = 0, return_ = 0, prolog = 0, epilog = 0;
};
Events event_names;
[[gnu::noinline]] void make_event_names() {
  event_names = {symbol::resolve(symbol::make("init")), symbol::resolve(symbol::make("call")),
                 symbol::resolve(symbol::make("return")), symbol::resolve(symbol::make("prolog")),
                 symbol::resolve(symbol::make("epilog"))};
}

// A field of an object by name, its index kept from the last lookup while
// the object's word there is still that name. A context only grows, and
// its node names it until a collection frees it: the same context in the
// same collection cycle has the word where it was, its values in the same
// values block.
class Field {
 public:
  explicit Field(const char* name) : name_(name) {}
  [[gnu::always_inline]] const Cell* of(const Cell& object) {
    if (!object::is_object_kind(object.type())) return nullptr;
    const NodeId context = object::context_of(object);
    if (context == context_ && cycle_ == collector::cycle_count() && values_ != 0) [[likely]]
      return memory::buffer_of(values_)->cells() + index_;
    return look_up(context);
  }

 private:
  [[gnu::noinline]] const Cell* look_up(NodeId context) {
    context_ = context;
    cycle_ = collector::cycle_count();
    values_ = 0;
    if (symbol_ == 0) symbol_ = symbol::resolve(symbol::make(name_));
    if (index_ < 0 || static_cast<uint32_t>(index_) >= context::word_count(context) ||
        symbol::resolve(word::symbol_of(*context::word_at(context, static_cast<uint32_t>(index_)))) != symbol_) {
      index_ = object::find_field_index(context, symbol_);
      if (index_ < 0) return nullptr;
    }
    // A context whose values lie on the stack is read anew every time.
    values_ = context::values_node(context);
    return context::values_head(context) + index_;
  }

  const char* name_;
  uint32_t symbol_ = 0;
  int32_t index_ = -1;
  NodeId context_ = 0;
  NodeId values_ = 0;  // the context's values block while the index stands, else 0
  uint32_t cycle_ = 0;
};

// options/profile/types as the path reads it, or null when the path would
// not read a field of objects.
Field profile_field("profile");
Field types_field("types");
const Cell* counted_types(const Cell& options) {
  const Cell* settings = profile_field.of(options);
  return settings != nullptr ? types_field.of(*settings) : nullptr;
}

// The tag an anonymous function's call is counted under (<anon3>), or the
// placeholder's <anon> without a number.
Cell anonymous_tag(const int32_t* number) {
  compiled::TextBuffer text;
  for (char c : "anon" + (number != nullptr ? std::to_string(*number) : std::string()))
    text.push_back(static_cast<uint8_t>(c));
  Cell tag;
  text.make(&tag, 0);
  tag.set_type(TYPE_TAG);
  return tag;
}


// The words of the body the routine reads: its blocks, its options and the
// literal that numbers anonymous functions.
compiled::BodyWord profiling_word("profiling", TYPE_WORD);
compiled::BodyWord stack_word("fun-stk", TYPE_WORD);
compiled::BodyWord options_word("options", TYPE_WORD);
compiled::BodyWord anonymous_word("anonymous", TYPE_SET_WORD);

// The call event: the call counted under its name (a function value's
// under the next <anonN>), its entry pushed with the time it starts.
bool take_call(const Cell& function, const Cell* arguments, const Cell& calls, const Cell& profiling, Cell* result) {
  const Cell ref = arguments[4];
  const Cell* held = options_word.value(function);
  const Cell* types = held != nullptr ? counted_types(*held) : nullptr;
  if (types == nullptr) return false;
  if (!types->is(TYPE_TYPESET) || !typeset_has(*types, arguments[3].type())) {
    // A placeholder: the name (<anon> for a function value), but no
    // start time.
    const Cell placeholder = any_function(ref.type()) ? anonymous_tag(nullptr) : ref;
    append_triple(calls, placeholder, none::value, none::value);
    if (open_calls.usable()) open_calls.push(name_key(placeholder));
    open_calls.seal(calls, block::buffer_of(&calls));
    *result = calls;
    return true;
  }
  Cell name = ref;
  Cell counter_cells = none::value;
  if (any_function(ref.type())) {
    // anonymous: [0], its first value counting the anonymous calls.
    const Cell* literal = anonymous_word.next(function);
    if (literal == nullptr || !literal->is(TYPE_BLOCK)) return false;
    counter_cells = *literal;
    const Cell counter = series::pick_value(&counter_cells, 1);
    if (!counter.is(TYPE_INTEGER) || counter.int_at2() == INT32_MAX) return false;
    const int32_t number = counter.int_at2() + 1;
    name = anonymous_tag(&number);
  }
  const uint32_t key = name_key(name);
  const int64_t counted = find_counted(profiling, name, key);
  SeriesBuffer* counts = block::buffer_of(&profiling);  // read after the search, which may compare
  Cell count = none::value;
  if (counted >= 0) {
    count = cell_at(counts, static_cast<uint32_t>(counted) + 1);
    if (!count.is(TYPE_INTEGER) || count.int_at2() == INT32_MAX) return false;
  }
  if (counter_cells.is(TYPE_BLOCK)) {
    const Cell number = integer::make(series::pick_value(&counter_cells, 1).int_at2() + 1);
    series::poke_value(&counter_cells, 1, &number);
  }
  if (counted >= 0) {
    write_cell(counts, static_cast<uint32_t>(counted) + 1, integer::make(count.int_at2() + 1));
  } else {
    const uint32_t position = counts->cell_count();
    append_triple(profiling, name, integer::make(1), time_type::make(0));
    counts = block::buffer_of(&profiling);
    if (counted_names.usable()) counted_names.add(key, position);
  }
  counted_names.seal(profiling, counts);
  append_triple(calls, name, precise_now(), none::value);
  if (open_calls.usable()) open_calls.push(key);
  open_calls.seal(calls, block::buffer_of(&calls));
  *result = calls;
  return true;
}

// The return event: the returning call's entry and those above it go; its
// time goes to its name's total unless a call of its name is still open.
// stack is the buffer of calls. The counts are read only for a time to
// add, as the Kel body reads them.
bool take_return(const Cell& function, const Cell& calls, SeriesBuffer* stack, const Cell& ref, Cell* result) {
  // The returning call's own entry: the last one of its name.
  const bool anonymous = any_function(ref.type());
  int64_t found = -1;
  uint32_t entry = stack->cell_count();
  const bool word_ref = plain_word(ref);
  const Cell* entries = stack->cells();
  while (found < 0 && entry > 0) {
    entry = entry >= 3 ? entry - 3 : 0;
    const Cell& first = entries[entry];
    // The same spelling is the same name: the commonest answer, without
    // the comparison's symbol look-ups, which may allocate: the cells are
    // read anew after them.
    if (anonymous ? first.is(TYPE_TAG) : word_ref && plain_word(first) && first.data2 == ref.data2) {
      found = entry;
    } else if (!anonymous) {
      if (equal_name(ref, first, kCmpEqual)) found = entry;
      entries = block::buffer_of(&calls)->cells();
    }
  }
  if (found < 0) return true;
  const auto at = static_cast<uint32_t>(found);
  stack = block::buffer_of(&calls);
  const Cell name = cell_at(stack, at);
  const Cell start = cell_at(stack, at + 1);
  const Cell end = cell_at(stack, at + 2);
  int64_t counted = -1;
  Cell total = none::value;
  // The entries from the returning call's own up go (take/part below).
  const uint32_t key = name_key(name);
  if (open_calls.usable()) open_calls.cut(at);
  auto open_below = [&] {
    return open_calls.usable() && key != 0 ? open_calls.has(key) : has_triple(calls, name, at);
  };
  Cell profiling = none::value;
  if (start.is(TYPE_DATE) && !open_below()) {
    const Cell* held = profiling_word.value(function);
    if (held != nullptr) profiling = *held;
    SeriesBuffer* counts = plain_block(profiling);
    if (counts == nullptr) return false;
    counted_names.sync(profiling, counts);
    counted = find_counted(profiling, name, key);
  }
  if (counted >= 0) {
    total = cell_at(block::buffer_of(&profiling), static_cast<uint32_t>(counted) + 2);
    const Cell ended = truthy(end) ? end : precise_now();
    if (!ended.is(TYPE_DATE) || !total.is(TYPE_TIME)) return false;
    // difference ended start: the days between them count only when
    // the dates differ.
    Cell spent = ended;
    if (ended.data1 == start.data1) time_type::make_at(&spent, date::time_of(ended) - date::time_of(start));
    else date::to_time_value(&spent, start);
    *result = time_type::make(time_type::get(total) + time_type::get(spent));
  }
  // take/part found tail found.
  SeriesBuffer* cut = block::buffer_of(&calls);
  cut_tail(cut, at);
  open_calls.seal(calls, cut);
  if (counted >= 0) {
    SeriesBuffer* counts = block::buffer_of(&profiling);
    write_cell(counts, static_cast<uint32_t>(counted) + 2, *result);
    counted_names.seal(profiling, counts);
  }
  return true;
}

// The body's work on the six values of an event: false, having changed
// nothing, when the Kel body must take the call.
bool handle(const Cell& function, const Cell* arguments, Cell* result) {
  const Cell event = arguments[0];
  if (!event.is(TYPE_WORD)) return false;
  const Cell* held = stack_word.value(function);
  const Cell calls = held != nullptr ? *held : none::value;
  SeriesBuffer* stack = plain_block(calls);
  if (stack == nullptr) return false;
  if (event_names.init == 0) [[unlikely]] make_event_names();
  const Events& names = event_names;
  const uint32_t which = symbol::resolve(word::symbol_of(event));
  open_calls.sync(calls, stack);
  *result = none::value;

  if (which == names.prolog || which == names.epilog) {
    const uint32_t open = stack->cell_count();
    if (open == 0) return true;
    // change at tail fun-stk -2, or change back tail fun-stk: one cell.
    const uint32_t position = which == names.prolog ? (open >= 2 ? open - 2 : 0) : open - 1;
    write_cell(stack, position, precise_now());
    open_calls.seal(calls, stack);
    *result = calls;
    result->data1 = position + 1;
    return true;
  }

  if (which == names.return_) return take_return(function, calls, stack, arguments[4], result);

  // The other events read the counts too.
  held = profiling_word.value(function);
  const Cell profiling = held != nullptr ? *held : none::value;
  SeriesBuffer* counts = plain_block(profiling);
  if (counts == nullptr) return false;

  counted_names.sync(profiling, counts);
  if (which == names.call) return take_call(function, arguments, calls, profiling, result);

  if (which == names.init) {
    block::rs_clear_from(&profiling);
    block::rs_clear_from(&calls);
    open_calls.forget();
    open_calls.sync(calls, stack);
    open_calls.seal(calls, stack);
    counted_names.forget();
    counted_names.sync(profiling, counts);
    counted_names.seal(profiling, counts);
    *result = calls;
    return true;
  }

  // Any other event: the switch takes no branch.
  return true;
}

}  // namespace

void profiler() {
  Cell result;
  if (!handle(compiled::running_function(), stack::arguments(), &result)) return compiled::run_kel_body();
  stack::set_last(result);
}

bool profiler_event(const Cell& tracer, const Cell* reported) {
  Cell result;
  return handle(tracer, reported, &result);
}

}  // namespace kel::tools_compiled

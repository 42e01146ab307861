// Compiled body of system/tools/profiler (see tools_compiled.h).
//
// Every change the Kel body makes to a block it makes here with the same
// action (append, find, change, take), called as the Kel code calls it, so
// the blocks hold the same cells afterwards; nothing here runs Kel code (a
// block an object owns, whose changes its owner hears of, goes to the Kel
// body). The routine decides whether it takes a call before it changes
// anything. The times are dates from the same clock now/precise reads.
#include "library/tools_compiled.h"

#include <algorithm>
#include <string>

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
#include "runtime/platform.h"
#include "runtime/stack.h"

namespace kel::tools_compiled {

namespace {

constexpr int kAbsent = -1;

// now/precise.
Cell precise_now() {
  platform::Moment moment = platform::now_moment(false, true);
  uint32_t zone = date::zone_of(moment.date);
  Cell current = make_cell(TYPE_DATE, moment.date | date::kTimeFlag);
  current.set_double(date::subtract_zone(moment.time_of_day, zone));
  return current;
}

bool any_function(TypeId type) {
  return type == TYPE_NATIVE || type == TYPE_ACTION || type == TYPE_OP || type == TYPE_FUNCTION ||
         type == TYPE_ROUTINE;
}

bool truthy(const Cell& value) {
  return !value.is(TYPE_NONE) && !(value.is(TYPE_LOGIC) && value.data1 == 0) && !value.is(TYPE_UNSET);
}

// A block the routine may change as the Kel body would: at its head, no
// object hearing of its changes.
bool plain_block(const Cell& value) {
  return value.is(TYPE_BLOCK) && series::index_of(value) == 0 && !ownership::series_owned(value);
}

// A cell of a block, or none past its tail (pick).
Cell cell_at(const Cell& block, uint32_t position) {
  return position < block::length_from_head(&block) ? block::buffer_of(&block)->cells()[position] : none::value;
}

// The actions as the Kel body calls them; each answers its result.
Cell append(const Cell& block, const Cell& value, bool only) {
  Cell series = block;
  Cell item = value;
  return *actions::handler_for<Action::append>(series)(&series, &item, kAbsent, only ? 0 : kAbsent, kAbsent);
}

// find/only/skip block key 3 (/part limit when limit >= 0): the position
// found, or -1. The /skip and /part arguments are read by their index in
// the frame: they lie on the stack above it.
int64_t find_triple(const Cell& block, const Cell& key, int64_t limit) {
  Cell* base = stack::top;
  const int skip = static_cast<int>(stack::push(integer::make(3)) - stack::arguments());
  int part = kAbsent;
  if (limit >= 0) part = static_cast<int>(stack::push(integer::make(static_cast<int32_t>(limit))) - stack::arguments());
  Cell series = block;
  Cell sought = key;
  Cell found = *actions::handler_for<Action::find>(series)(&series, &sought, part, 0, kAbsent, kAbsent, kAbsent,
                                                           kAbsent, skip, kAbsent, kAbsent, kAbsent, kAbsent);
  stack::top = base;
  return found.is(TYPE_BLOCK) ? static_cast<int64_t>(series::index_of(found)) : -1;
}

// change at block position value: the block after the changed cell.
Cell change_at(const Cell& block, uint32_t position, const Cell& value) {
  Cell series = block;
  series.data1 = position;
  Cell item = value;
  return *actions::handler_for<Action::change>(series)(&series, &item, kAbsent, kAbsent, kAbsent);
}

// The symbols of the events the body takes.
struct Events {
  uint32_t init, call, return_, prolog, epilog;
};
const Events& events() {
  static const Events symbols{symbol::resolve(symbol::make("init")), symbol::resolve(symbol::make("call")),
                              symbol::resolve(symbol::make("return")), symbol::resolve(symbol::make("prolog")),
                              symbol::resolve(symbol::make("epilog"))};
  return symbols;
}

// options/profile/types as the path reads it, or null when the path would
// not read a field of objects.
const Cell* counted_types(const Cell& options) {
  static const uint32_t profile = symbol::resolve(symbol::make("profile"));
  static const uint32_t types = symbol::resolve(symbol::make("types"));
  if (!object::is_object_kind(options.type())) return nullptr;
  if (object::find_field_index(object::context_of(options), profile) < 0) return nullptr;
  const Cell* settings = object::find_field(object::context_of(options), profile);
  if (!object::is_object_kind(settings->type())) return nullptr;
  if (object::find_field_index(object::context_of(*settings), types) < 0) return nullptr;
  return object::find_field(object::context_of(*settings), types);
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

}  // namespace

void profiler() {
  static compiled::BodyWord profiling_word("profiling", TYPE_WORD);
  static compiled::BodyWord stack_word("fun-stk", TYPE_WORD);
  static compiled::BodyWord options_word("options", TYPE_WORD);
  static compiled::BodyWord anonymous_word("anonymous", TYPE_SET_WORD);
  const Cell function = compiled::running_function();
  const Cell* frame = stack::arguments();
  const Cell event = frame[0];
  const Cell value = frame[3];
  const Cell ref = frame[4];
  const Cell* held = profiling_word.value(function);
  const Cell profiling = held != nullptr ? *held : none::value;
  held = stack_word.value(function);
  const Cell calls = held != nullptr ? *held : none::value;
  if (!plain_block(profiling) || !plain_block(calls) || !event.is(TYPE_WORD)) return compiled::run_kel_body();
  const Events& names = events();
  const uint32_t which = symbol::resolve(word::symbol_of(event));
  const uint32_t open = block::length_from_head(&calls);

  if (which == names.init) {
    block::rs_clear_from(&profiling);
    block::rs_clear_from(&calls);
    return stack::set_last(calls);
  }

  if (which == names.call) {
    held = options_word.value(function);
    const Cell* types = held != nullptr ? counted_types(*held) : nullptr;
    if (types == nullptr) return compiled::run_kel_body();
    if (!types->is(TYPE_TYPESET) || !typeset_has(*types, value.type())) {
      // A placeholder: the name (<anon> for a function value), but no
      // start time.
      append(calls, any_function(ref.type()) ? anonymous_tag(nullptr) : ref, true);
      append(calls, none::value, false);
      append(calls, none::value, false);
      return stack::set_last(calls);
    }
    Cell name = ref;
    Cell counter_cells = none::value;
    if (any_function(ref.type())) {
      // anonymous: [0], its first value counting the anonymous calls.
      const Cell* literal = anonymous_word.next(function);
      if (literal == nullptr || !literal->is(TYPE_BLOCK)) return compiled::run_kel_body();
      counter_cells = *literal;
      const Cell counter = series::pick_value(&counter_cells, 1);
      if (!counter.is(TYPE_INTEGER) || counter.int_at2() == INT32_MAX) return compiled::run_kel_body();
      const int32_t number = counter.int_at2() + 1;
      name = anonymous_tag(&number);
    }
    Cell* kept = stack::push(name);
    const int64_t counted = find_triple(profiling, *kept, -1);
    Cell count = none::value;
    if (counted >= 0) {
      count = cell_at(profiling, static_cast<uint32_t>(counted) + 1);
      if (!count.is(TYPE_INTEGER) || count.int_at2() == INT32_MAX) {
        stack::pop(1);
        return compiled::run_kel_body();
      }
    }
    if (counter_cells.is(TYPE_BLOCK)) {
      const Cell number = integer::make(series::pick_value(&counter_cells, 1).int_at2() + 1);
      series::poke_value(&counter_cells, 1, &number);
    }
    if (counted >= 0) {
      Cell triple = profiling;
      triple.data1 = static_cast<uint32_t>(counted);
      count = integer::make(count.int_at2() + 1);
      series::poke_value(&triple, 2, &count);
    } else {
      append(profiling, *kept, true);
      append(profiling, integer::make(1), false);
      append(profiling, time_type::make(0), false);
    }
    append(calls, *kept, true);
    append(calls, precise_now(), false);
    append(calls, none::value, false);
    stack::pop(1);
    return stack::set_last(calls);
  }

  if (which == names.prolog || which == names.epilog) {
    if (open == 0) return stack::set_last(none::value);
    // at tail fun-stk -2, or back tail fun-stk.
    const uint32_t position = which == names.prolog ? (open >= 2 ? open - 2 : 0) : open - 1;
    return stack::set_last(change_at(calls, position, precise_now()));
  }

  if (which == names.return_) {
    // The returning call's own entry: the last one of its name.
    const bool anonymous = any_function(ref.type());
    int64_t found = -1;
    uint32_t entry = open;
    while (found < 0 && entry > 0) {
      entry = entry >= 3 ? entry - 3 : 0;
      Cell first = cell_at(calls, entry);
      Cell reference = ref;
      if (anonymous ? first.is(TYPE_TAG) : actions::compare(&reference, &first, kCmpEqual)) found = entry;
    }
    if (found < 0) return stack::set_last(none::value);
    const auto at = static_cast<uint32_t>(found);
    const Cell name = cell_at(calls, at);
    const Cell start = cell_at(calls, at + 1);
    const Cell end = cell_at(calls, at + 2);
    Cell result = none::value;
    int64_t counted = -1;
    Cell ended;
    if (start.is(TYPE_DATE) && find_triple(calls, name, found) < 0 &&
        (counted = find_triple(profiling, name, -1)) >= 0) {
      const Cell total = cell_at(profiling, static_cast<uint32_t>(counted) + 2);
      ended = truthy(end) ? end : precise_now();
      if (!ended.is(TYPE_DATE) || !total.is(TYPE_TIME)) return compiled::run_kel_body();
      Cell spent = ended;
      date::to_time_value(&spent, start);
      result = time_type::make(time_type::get(total) + time_type::get(spent));
    }
    // take/part found tail found.
    block::rs_set_tail(&calls, at);
    if (counted >= 0 && result.is(TYPE_TIME)) {
      Cell triple = profiling;
      triple.data1 = static_cast<uint32_t>(counted);
      series::poke_value(&triple, 3, &result);
    }
    return stack::set_last(result);
  }

  // Any other event: the switch takes no branch.
  stack::set_last(none::value);
}

}  // namespace kel::tools_compiled

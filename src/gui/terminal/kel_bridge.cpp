// Where the terminal GUI runs Kel code (see kel_bridge.h).
#include "gui/terminal/kel_bridge.h"

#include "datatypes/char.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/object.h"
#include "datatypes/pair.h"
#include "datatypes/word.h"
#include "evaluator/interpreter.h"
#include "evaluator/source_evaluation.h"
#include "gui/event.h"
#include "gui/faces.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "runtime/symbol_table.h"

namespace kel::tui {

namespace {

// The functions the bridge calls. They are made in a context of their own,
// so they add no global words.
constexpr char kHelpersSource[] = R"kel(context [
	dispatch: func [event][do-safe [system/view/awake event]]
	set-facet: func [face word value][do-safe [face/:word: :value]]
	call-helper: func [name face /local saved result helper][
		helper: get in TUI-helpers name
		saved: system/view/auto-sync?
		system/view/auto-sync?: false
		set/any 'result do-safe [helper face]
		system/view/auto-sync?: saved
		:result
	]
	color-level: func [][TUI-helpers/check-color-support]
	set-quietly: func [object word value][set-quiet in object word :value]
	unlink-shared: func [face][
		do-safe [
			link-sub-to-parent face 'font face/font none
			link-sub-to-parent face 'para face/para none
		]
	]
	request-file: func [name save? multi?][TUI-helpers/request-file none name none save? multi?]
	request-dir: func [keep? multi?][TUI-helpers/request-dir none none none keep? multi?]
	close-window: func [window][do-safe [unview/only window]]
	set-screen-size: func [size /local screen][
		if all [block? system/view/screens object? screen: pick system/view/screens 1][
			do-safe [screen/size: size]
		]
	]
])kel";

// The word a special key's code names, none for codes no key has.
Cell special_key_word(int32_t code) {
  static const char* const kNames[] = {"up", "down", "right", "left", "end", "home", "insert", "delete",
                                       "page-up", "page-down"};
  Cell word = make_cell(TYPE_NONE);
  // Codes -20 to -29 index kNames by -20 - code, so -25 picks index 5, home; codes -31 to -42
  // become F1 to F12 by -30 - code, so -35 names F5; any other code, -30 among them, stays none.
  if (code <= -20 && code >= -29) {
    word::make_at(symbol::make(kNames[-20 - code]), &word);
  } else if (code <= -31 && code >= -42) {
    std::string name = "F" + std::to_string(-30 - code);
    word::make_at(symbol::make(name), &word);
  }
  return word;
}

Cell word_named(const char* name) {
  Cell word = make_cell(TYPE_NONE);
  word::make_at(symbol::make(name), &word);
  return word;
}

}  // namespace

// The helper context is built by evaluating kHelpersSource on the first call and again only while
// helpers_ holds no object; later calls just look the named function up in it.
Cell KelBridge::helper(const char* name) {
  if (!object::is_object_kind(helpers_.type())) {
    stack::Guard guard;
    helpers_ = *source_evaluation::do_source(kHelpersSource);
  }
  return gui::faces::field(helpers_, name);
}

// Turns one GUI event into a live event for system/view/awake: the offset is truncated to whole
// cells, a special key becomes its word, any other nonzero key a char and zero none, and picked is
// a float for the wheel and an integer otherwise. True only when the handler's result is the word
// done.
bool KelBridge::dispatch(const Cell& face, int32_t type_code, const EventDetails& details) {
  Cell function = helper("dispatch");
  gui::event::LiveRecord record;
  record.face = face;
  record.window = make_cell(TYPE_NONE);
  record.offset = pair::make(static_cast<int32_t>(details.x), static_cast<int32_t>(details.y));
  if (details.special) record.key = special_key_word(details.key);
  else if (details.key != 0) record.key = character::make(static_cast<uint32_t>(details.key));
  else record.key = make_cell(TYPE_NONE);
  record.picked = details.wheel ? float_type::make(details.picked) : integer::make(details.picked);
  record.orientation = make_cell(TYPE_NONE);
  Cell event = gui::event::open_live(type_code, record, details.flags, details.special);
  Cell result;
  {
    stack::Guard guard;
    // The catch closes the live event before the error goes on, so a failing handler never leaves
    // it open; on return it is closed after the guard's scope.
    try {
      result = interpreter::call_value(function, &event, 1);
    } catch (...) {
      gui::event::close_live(event);
      throw;
    }
  }
  gui::event::close_live(event);
  return gui::faces::is_word(result, "done");
}

// The facet name goes in as a word, so the helper sets face/:word: through do-safe and an error
// there does not reach the caller.
void KelBridge::set_facet(const Cell& face, const char* name, const Cell& value) {
  Cell function = helper("set-facet");
  stack::Guard guard;
  Cell arguments[3] = {face, word_named(name), value};
  interpreter::call_value(function, arguments, 3);
}

// Sets the object's word with set-quiet instead of a path assignment.
void KelBridge::set_facet_quietly(const Cell& object, const char* name, const Cell& value) {
  Cell function = helper("set-quietly");
  stack::Guard guard;
  Cell arguments[3] = {object, word_named(name), value};
  interpreter::call_value(function, arguments, 3);
}

void KelBridge::unlink_shared(const Cell& face) {
  Cell function = helper("unlink-shared");
  stack::Guard guard;
  interpreter::call_value(function, &face, 1);
}

// request-file takes the value and both flags, request-dir only the two flags (keep?, multi?), so
// for any other name the arguments start one further and the value is dropped.
Cell KelBridge::request(const char* name, const Cell& value, bool first_flag, bool second_flag) {
  Cell function = helper(name);
  stack::Guard guard;
  Cell arguments[3] = {value, logic::make(first_flag), logic::make(second_flag)};
  bool with_value = std::string_view(name) == "request-file";
  return interpreter::call_value(function, with_value ? arguments : arguments + 1, with_value ? 3 : 2);
}

// The helper turns system/view/auto-sync? off while the named TUI-helpers function runs on the
// face and puts the saved value back afterwards, then returns that function's result.
Cell KelBridge::call_helper(const char* name, const Cell& face) {
  Cell function = helper("call-helper");
  stack::Guard guard;
  Cell arguments[2] = {word_named(name), face};
  return interpreter::call_value(function, arguments, 2);
}

// Zero marks a level not yet asked for, so the helper runs once and the answer is kept; a
// non-integer answer counts as 2, and an answer of 0 would be asked for again on the next call.
int32_t KelBridge::color_level() {
  if (color_level_ == 0) {
    Cell function = helper("color-level");
    stack::Guard guard;
    Cell level = interpreter::call_value(function, nullptr, 0);
    color_level_ = level.is(TYPE_INTEGER) ? integer::get(level) : 2;
  }
  return color_level_;
}

void KelBridge::close_window(const Cell& window) {
  Cell function = helper("close-window");
  stack::Guard guard;
  interpreter::call_value(function, &window, 1);
}

// The helper sets the size only when system/view/screens is a block whose first item is an object;
// otherwise the columns x rows pair is dropped.
void KelBridge::set_screen_size(int32_t columns, int32_t rows) {
  Cell function = helper("set-screen-size");
  stack::Guard guard;
  Cell size = pair::make(columns, rows);
  interpreter::call_value(function, &size, 1);
}

// helpers_ lives outside Kel values, so marking it here keeps the helper context from being
// collected between calls.
void KelBridge::mark() { collector::mark_value(helpers_); }

}  // namespace kel::tui

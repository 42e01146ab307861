// The registration table: the one way a lower layer calls up.
//
// Each folder of src/ is a layer that uses only the layers below it
// (docs/architecture.md has the table; scripts/check-layers.py and the
// CMake libraries hold every include and every link to it). Where a lower
// layer must still reach code above it (the collector marking what the
// lexer and the parse engine hold, fire() making an error! value, an
// action calling a user function, the library's routines reading the
// console's input), it calls an entry of this table, which the layer that
// owns the code fills from its own init function at start-up.
//
// Hot paths never go through the table: only calls that genuinely go up.
// An entry left empty would fail only when a script reaches it, so the
// start-up wiring check (boot/wiring_check.h) names every empty entry in
// debug and test builds and stops the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/action_slots.h"
#include "runtime/cell.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/repeated_call.h"

namespace kel::stack {
struct Frame;
}  // namespace kel::stack

namespace kel::upcalls {

// --- Entry types --------------------------------------------------------------------------------

using MakeError = Cell (*)(ErrorId id, const Cell* arg1, const Cell* arg2, const Cell* arg3);
using RecordRaise = void (*)(const Cell& error, uint32_t where_symbol, NodeId where_context, uint32_t depth);
using ErrorText = std::string (*)(const Cell& error);
using RaiseExpectArg = void (*)(int32_t index, TypeId type);
using ReportError = void (*)(const Cell& error);
using MarkRoots = void (*)();
using LoadSource = void (*)(Cell* result, const Cell* text);
using ScanWord = TypeId (*)(std::string_view utf8, Cell* out);
using CallValue = Cell (*)(const Cell& callable, const Cell* arguments, uint32_t count);
using CallFunction = void (*)(const Cell& function, NodeId context);
using EvalBlock = void (*)(const Cell& block, bool chain);
using ArgumentCache = NodeId (*)(const Cell& callable);
using OpenFunctionFrame = uint32_t (*)(const Cell& function, const Cell& name, const Cell* given, uint32_t count,
                                        bool through_refinements);
using Position = Cell (*)();
// The comparator of a whole sort is one record (repeated_call.h), made by
// the sort from the function it keeps reachable.
using CallComparison = Cell (*)(RepeatedCall& comparator, const Cell& first, const Cell& second);
using MonthNames = Cell (*)();
using LexerCallback = bool (*)(const Cell& callback, Cell* arguments);
using LexerFirstBodyValue = bool (*)(const Cell& callback, Cell* out);
using CallRoutine = void (*)(const Cell& routine);
using CompiledBody = void (*)();
using FindCompiledBody = CompiledBody (*)(int32_t index);
using PickPosition = int32_t (*)(int32_t index);
// rejoin called from a plan (its frame open, the compiled body's index):
// 0 when the plan is not to reduce its block (nothing laid out), 1 when
// the call is done (its value set, or an exit pending), 2 when the frames
// the Kel body's reduce runs in are laid out, the reduce's native and
// block the top two cells, for the plan to reduce the block above them.
using OpenRejoin = int32_t (*)(int32_t index);
// Whether a compiled body's index is rejoin's, the one OpenRejoin takes
// (for a plan to mark the calls it may take).
using JoinsBlock = bool (*)(int32_t index);
// The end of such a rejoin: the reduce's frames (above frame) closed, the
// count values reduced from values moved down to at and joined as the
// compiled body joins them, the call's value set (or an exit pending).
using CloseRejoin = void (*)(stack::Frame* frame, Cell* values, uint32_t count, Cell* at);
// A tracer's event handler in C++: takes the tracer function and the six
// reported values, of which only the event's word (unbound: only its name
// counts here), the value and the ref (0, 3 and 4) are filled; answers
// false (having changed nothing) when the call must take the tracer's frame
// and body after all.
using EventHandler = bool (*)(const Cell& tracer, const Cell* reported);
using FindEventHandler = EventHandler (*)(int32_t index);
using RoutineEntry = void (*)(uint32_t parameter);
using LoadLibraryText = Cell* (*)(std::string_view text);
using ProcessEnd = void (*)();
using RaiseHalt = void (*)();
// to image! of a value: false when it is no face; else *image is the
// face's picture (or an error is raised).
using FaceImage = bool (*)(const Cell* value, Cell* image);
// A compiled library function's answer worked out from its argument values
// alone, as an action's leaf is (nothing raised, allocated, changed or run),
// or a cell of type TYPE_VALUE when it declines them; the finder answers
// null for a function with none. A routine's leaf is found by its row.
using CompiledLeaf = Cell (*)(const Cell* arguments);
using FindCompiledLeaf = CompiledLeaf (*)(int32_t index);

// --- The entries --------------------------------------------------------------------------------
// X(layer that fills it, name, type, what calls it)

#define KEL_UPCALLS(X)                                                                              \
  /* runtime: errors and the stack */                                                               \
  X(datatypes, make_error, MakeError, "fire() builds the error! value")                            \
  X(datatypes, record_raise, RecordRaise, "the stack records where an error was raised")           \
  X(datatypes, error_text, ErrorText, "the stack prints an error no try caught")                   \
  X(datatypes, raise_expect_arg, RaiseExpectArg, "action dispatch: a datatype without a handler")  \
  X(evaluator, report_error, ReportError, "fire() tells the tracer")                               \
  /* runtime: the collector's roots above it */                                                     \
  X(datatypes, mark_datatype_roots, MarkRoots, "the collector marks the global context")           \
  X(io, mark_lexer_roots, MarkRoots, "the collector marks the running scans' values")              \
  X(evaluator, mark_evaluator_roots, MarkRoots, "the collector marks the parse engines' values")   \
  /* datatypes: the lexer and the file system */                                                    \
  X(io, load_source, LoadSource, "to block! of a string loads its text")                           \
  X(io, scan_word, ScanWord, "word! conversions scan their text")                                  \
  X(io, file_read, ActionHandler<Action::read>, "read of a file!")                                 \
  X(io, file_write, ActionHandler<Action::write>, "write of a file!")                              \
  X(io, file_query, ActionHandler<Action::query>, "query of a file!")                              \
  X(io, file_delete, ActionHandler<Action::delete_>, "delete of a file!")                          \
  X(io, file_rename, ActionHandler<Action::rename>, "rename of a file!")                           \
  X(io, url_read, ActionHandler<Action::read>, "read of a url! (HTTP)")                            \
  X(io, url_write, ActionHandler<Action::write>, "write of a url! (HTTP)")                         \
  /* datatypes: calling Kel code */                                                                 \
  X(evaluator, call_value, CallValue, "objects call their change handlers")                        \
  X(evaluator, call_function, CallFunction, "ports call their actor's functions")                  \
  X(evaluator, eval_block, EvalBlock, "make object! evaluates its spec")                           \
  X(evaluator, argument_cache, ArgumentCache, "make native! reads a callable's interface")          \
  X(evaluator, open_function_frame, OpenFunctionFrame, "ports lay out their actor's frames")       \
  X(evaluator, position, Position, "an error takes its near from the running code")                \
  X(evaluator, raise_halt, RaiseHalt, "an HTTP transfer an interrupt stopped raises the halt")       \
  X(evaluator, call_comparison, CallComparison, "sort/compare with a function")                    \
  X(library, month_names, MonthNames, "date mold reads system/locale/months")                      \
  /* io: the lexer's callback */                                                                    \
  X(evaluator, lexer_callback, LexerCallback, "transcode/trace calls its callback")                \
  X(evaluator, lexer_first_body_value, LexerFirstBodyValue, "transcode/trace reads a callback body") \
  /* evaluator: routines and compiled bodies */                                                     \
  X(library, call_routine, CallRoutine, "the interpreter calls a routine! value")                  \
  X(library, compiled_body, FindCompiledBody, "the interpreter runs a compiled library function")  \
  X(library, pick_position, PickPosition, "plans read first ... fifth of a block in place")         \
  X(library, open_rejoin, OpenRejoin, "plans reduce a rejoin's block in their own loop")          \
  X(library, joins_block, JoinsBlock, "plans mark rejoin's calls of a literal block")                \
  X(library, close_rejoin, CloseRejoin, "plans join what they reduced for a rejoin")              \
  X(library, compiled_leaf, FindCompiledLeaf, "plans answer empty? with no frame")                  \
  X(library, routine_leaf, FindCompiledLeaf, "plans answer the type tests with no frame")           \
  X(library, modulo_leaf, CompiledLeaf, "plans work out // on two integers in line")                 \
  X(library, event_handler, FindEventHandler, "do/trace reaches a compiled tracer without a frame")  \
  /* library: the console's input and the script on the command line */                             \
  X(console, set_buffer_history, RoutineEntry, "_set-buffer-history")                              \
  X(console, read_input, RoutineEntry, "_read-input")                                              \
  X(console, terminate_console, RoutineEntry, "_terminate-console")                                \
  X(console, input_stdin, RoutineEntry, "input-stdin")                                             \
  X(console, read_stdin, RoutineEntry, "read-stdin")                                               \
  X(console, terminal_size, RoutineEntry, "_terminal-size")                                        \
  X(console, console_title, RoutineEntry, "_console-title")                                        \
  X(boot, script_argument, RoutineEntry, "_script-argument")                                        \
  /* library: the Kel texts its tables hold, loaded ready from the boot image */                     \
  X(boot, load_library_text, LoadLibraryText, "routine interfaces and error templates are loaded") \
  /* runtime: the end of the process */                                                             \
  X(gui_terminal, end_of_process, ProcessEnd, "the process ends: the terminal GUI restores the terminal") \
  X(gui_terminal, face_image, FaceImage, "to image! of a face: the terminal GUI's picture of its cells")

struct Table {
#define KEL_UPCALL_FIELD(layer, name, type, use) type name = nullptr;
  KEL_UPCALLS(KEL_UPCALL_FIELD)
#undef KEL_UPCALL_FIELD
};

// The one table, filled at start-up.
extern Table table;

// The entries still empty, as "layer name (use)"; none once start-up has
// filled the table.
std::vector<std::string> empty_entries();

// A plain function that calls an entry of the table, for tables fixed at
// compile time (a datatype's action handlers, the routine rows) whose
// entry is filled at start-up: forward<&Table::file_read> has the entry's
// own signature.
template <auto Member>
struct Forwarder;
template <class Result, class... Arguments, Result (*Table::*Member)(Arguments...)>
struct Forwarder<Member> {
  static Result call(Arguments... arguments) { return (table.*Member)(arguments...); }
};
template <auto Member>
constexpr auto forward = &Forwarder<Member>::call;

}  // namespace kel::upcalls

// The families of natives. Each family keeps its entries in a file of its
// own and installs them in the native table (natives::install) from one init
// function, which the runtime initialisation calls before the boot
// environment binds the native words; each family's specs live in
// src/boot/natives-<family>.kel. A family adds its declarations here and
// nothing else.
#pragma once

#include "runtime/cell.h"
#include "runtime/stack.h"

// Conditionals and loops: if unless either any all while until loop repeat
// forever switch case.
namespace kel::natives_control {
void init();
// A float! loop count becomes an integer! in place, truncated toward zero
// (clamped to the 32-bit range, NaN counting as 0); other cells are left
// alone.
void coerce_count(Cell* count);
// A case (without /all) that a plan began, gone on the native's way: its
// frame <anon> open, the value of the condition before index in first.
// The frame closes; the case's result is left in the frame below it.
void finish_case(const Cell& cases, uint32_t index, Cell* first);
// An any or all (all) that a plan began, gone on the native's way in its
// frame from index, where an expression begins (tested: the value of the
// one before it is in slot, the cell above the native's argument). Its
// result is left in the frame's first cell.
void finish_choice(const Cell& conditions, uint32_t index, Cell* slot, bool all, bool tested);
// The index in cases of the block a switch on value runs: kNoChoice when
// no value matches, kNoBlock when the one that does has no block after it.
constexpr uint32_t kNoChoice = UINT32_MAX;
constexpr uint32_t kNoBlock = UINT32_MAX - 1;
uint32_t switch_choice(const Cell& value, const Cell& cases);
// How a switch compares a value with the cases' values of its own type
// (only those match it): by its symbol's canonical form (the word kinds),
// or by its characters as string! compares them, letter case aside (the
// texts whose datatype compares so: string::equal_texts). A plan works
// out the keys of the cases so (plan.h SwitchKey).
// (Inline: a planned switch asks it of every value it is given.)
inline bool keyed_by_symbol(TypeId type) { return type >= TYPE_WORD && type <= TYPE_REFINEMENT; }
bool keyed_by_text(TypeId type);
}  // namespace kel::natives_control

// Leaving a computation early and guarded evaluation: try break continue
// exit return throw catch.
namespace kel::natives_exits {
void init();
}  // namespace kel::natives_exits

// A call whose arguments come from a block: apply.
namespace kel::natives_apply {
void init();
}  // namespace kel::natives_apply

// Text to values through the lexer: transcode; its init installs the
// lexer's callback bridge.
namespace kel::natives_transcode {
void init();
}  // namespace kel::natives_transcode

// Comparison, logic and set natives: equal? not-equal? strict-equal?
// lesser? greater? lesser-or-equal? greater-or-equal? same? not union
// intersect unique difference exclude complement? max min.
namespace kel::natives_compare {
void init();
}  // namespace kel::natives_compare

// Function makers and evaluation natives: func function does has do get set
// print prin type? reduce compose stats bind in, and the entry of parse.
namespace kel::natives_eval {
void init();
// Whether the text of the last print or prin ended with a line feed (the
// console asks before it shows its prompt).
bool last_line_feed();
// Code of at most this many cells is reduced onto the evaluation stack and
// its block made at the end, at its exact size: a short reduce (the
// two-value blocks that build trees and pairs) would otherwise reserve a
// cell per cell of code and keep the surplus alive as long as the block.
// The bound keeps the values waiting on the stack, below the expression
// being evaluated, few (a few hundred bytes) while taking in the blocks of
// a line of text joined by rejoin, whose values run from its plan in one go
// rather than one eval_next each.
constexpr int32_t kStackedReduceCells = 24;
// The rest of such a reduce from index on, the values of the expressions
// before it already on the stack from values, count of them: each next
// expression evaluated one by one above them, then the block made of all
// (their new-line flags cleared) and pushed at values. Answers the block
// (unless an exit is pending).
Cell reduce_rest(const Cell& code, uint32_t index, Cell* values, uint32_t count);
// What reduce does with code of at most kStackedReduceCells cells from its
// index (below its tail), up to making the block: the values reduced onto
// the stack from its top, as many as the answer (meaningless when an exit
// is pending), the top past them. A caller that joins or spreads the
// values makes no block it would drop at once.
uint32_t reduce_onto_stack(const Cell& code);
// reduce_rest up to making the block: the values left on the stack from
// values, the top past them, as many as the answer (meaningless when an
// exit is pending).
uint32_t reduce_rest_onto_stack(const Cell& code, uint32_t index, Cell* values, uint32_t count);
}  // namespace kel::natives_eval

// Series iteration: foreach forall remove-each.
namespace kel::natives_series {
void init();
// The rest of a foreach whose plan ran its first steps (evaluator/plan.h:
// finish_loop) and can no longer run them: its iterator and word copy as
// the native keeps them (iterator, then words, above its arguments), the
// values taken per step, its loop frame and that frame's first cell. The
// walk goes on the native's way from the next step and closes the frame,
// its result the native's; returns at once while an exit is pending.
void finish_foreach(Cell* iterator, int32_t group, stack::Frame* loop_frame, Cell* first);
// The rest of a forall whose plan ran its first steps and can no longer
// run them, its last run of the body just ended: the starting series and
// the word copy above it as the native keeps them (starting, then the word,
// above its arguments), its loop frame and that frame's first cell. The
// walk goes on the native's way from the next step (the word's position
// checked and moved on) and closes the frame, its result the native's;
// returns at once while an exit is pending.
void finish_forall(Cell* starting, stack::Frame* loop_frame, Cell* first);
}  // namespace kel::natives_series

// Math and encoding natives: negative? positive? sign? zero? NaN? shift
// to-hex sine cosine tangent arcsine arccosine arctangent arctangent2 log-2
// log-10 log-e exp dehex enhex debase enbase size?.
namespace kel::natives_math {
void init();
}  // namespace kel::natives_math

// Value natives: square-root construct value? uppercase lowercase as-pair
// as-point2D as-point3D as-money extend unset new-line new-line? context? as.
namespace kel::natives_values {
void init();
}  // namespace kel::natives_values

// System natives: to-local-file wait checksum set-env get-env list-env now
// browse recycle. Its init also interns the checksum method words.
namespace kel::natives_system {
void init();
}  // namespace kel::natives_system

// Compression natives: compress decompress. Its init also interns the
// method words (zlib deflate gzip).
namespace kel::natives_compression {
void init();
}  // namespace kel::natives_compression

// Child processes: call.
namespace kel::natives_process {
void init();
}  // namespace kel::natives_process

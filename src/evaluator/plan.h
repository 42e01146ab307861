// Plans: blocks of code compiled for the evaluator.
//
// A block that runs a third time is compiled into a plan: a sequence of
// instructions (Op) that does the interpreter's work on its cells, each
// with the cell it starts at and the cell after its construct: which word
// calls what with how many arguments, where a word's value lies, which
// integer operation an operator does. Running the plan (plan_runner.cpp)
// does that work without reading, classifying or looking past the cells
// again.
//
// How an expression parses depends on values: a word calls a function of
// some number of arguments, or an operator follows a value. The compiler
// reads the values the block's words have when it compiles, and the
// runner checks each of them when it comes to it, as the interpreter
// would look it up then. Where something differs (a word that now holds
// another callee, an operator where there was none), the runner has the
// interpreter finish each construct it has open from the cells, and goes
// on in the plan only where a construct ends where it was compiled to end.
// So a plan is never wrong, only sometimes not used.
//
// The cells: a plan stands for its block's cells only while nothing has
// written them. The block's buffer carries series_flags::kPlanned while a
// plan stands for it; every writer clears it and advances
// memory::code_epoch (memory.h). A plan made or checked at the current
// epoch stands; after the epoch moved it compares the snapshot of the
// cells it keeps, once.
//
// Plans live outside the collected heap, one per node at most, found
// through a table indexed by node id (one reserved range, touched only
// where plans are). Their cells are copies of the block's, so they keep
// nothing alive: a plan is used only while its block is unchanged, and the
// block holds the same values. A plan no longer its block's (made again)
// is kept until its block is freed, since runs of it may still be under
// way; the collector's sweep drops the plans of blocks it frees.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cell.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace kel::plan {

// The instructions of a plan, run one after another by one loop
// (plan_runner.cpp) over the evaluation stack. A value an instruction
// pushes goes where the interpreter's expression would leave it: the
// stack top when the expression began. Instructions that open a construct
// (an expression with operators, a call, an operator with a complex
// operand, a set-word, a paren or branch compiled in, a function's body)
// push a record of it, which the instruction that ends it pops; when the
// plan cannot go on (a word's value parses otherwise now, the block
// changed, tracing began), the records say how the interpreter finishes
// each open construct from the cells (plan_runner.cpp: fall_back).
enum class Code : uint8_t {
  // --- Blocks ---
  kStatement,   // a top-level expression of the current block begins at `index`
  kEmpty,       // an empty block: its value is unset
  kBlockEnd,    // the current block (the plan's, a paren's, a branch's) is done
  kParenBegin,  // a paren compiled in: its statements follow, up to its kBlockEnd; `jump` is after it (paren_begin)
  // --- First values, pushed ---
  kValue,       // `cell` stands for itself
  kGlobal,      // the word `cell`, its value in the global context at `word_slot`
  kLocal,       // the word `cell`, its value in the running function's frame at `word_slot`
  kWord,        // the word `cell`, looked up
  kGetWord,
  kLitWord,
  kParen,       // a paren run from its own plan
  kGeneric,     // the interpreter evaluates from `index` (no operators after the value when kNoInfix)
  // --- Expressions with operators ---
  kExpressionBegin,  // `index` to `end`; `jump` is after its kExpressionEnd
  kQuick,            // the expression after it (a kExpressionBegin) computed in registers if it can be: `jump` past it
  kOperator,         // the operator word `cell` with the simple operand in the instruction after it
  kOperatorBegin,    // the operator word `cell` with a complex operand, whose instructions follow; `jump` is after its kOperatorEnd
  kOperatorEnd,
  // The word at `index` must not be an operator now: it follows an
  // expression (after its kExpressionBegin's operators, or alone after a
  // value whose construct around holds its slot). Its value lies where
  // `access` and `word_slot` say.
  kCheckNext,
  kExpressionEnd,
  // --- Calls ---
  kCallBegin,   // the word `cell` (at `word_slot`) held a callee of call.arity plain arguments (call site call.site)
  kArgument,    // the argument just pushed, at argument.position, checked against the callee's typeset
  kCallEnd,     // the callee runs; call_end has the branches compiled in, for a conditional; `jump` past them
  // repeat, loop, foreach, while, until or forever (loop.kind says which), called
  // as kCallBegin calls (its word `cell` at `word_slot` in the global
  // context or looked up, the native it held in loop.native), its blocks
  // compiled in after kLoopEnd: the body, or while's condition and then
  // its body (at loop.body).
  kLoopBegin,
  kLoopEnd,     // the loop runs; its blocks' instructions follow; `jump` past them
  // A conditional whose condition runs nothing, its branches compiled in:
  // decided at once when it can be. `jump` past the call; quick_branch
  // leads to its kCallEnd and to the kValue of each branch.
  kQuickBranch,
  // The same, its condition one kQuickCall of a native or action that may
  // answer with nothing run and no frame (a leaf, or a pick read in
  // place): decided at once when it answers, else the conditional runs as
  // compiled.
  kCallBranch,
  kQuickReturn, // return or exit with a value that runs nothing; falls through when it cannot
  // A function, native, action or routine called with arguments that run
  // nothing (each a simple value or a kQuick expression): a function's
  // body is entered at once, any other callee runs. The kCallBegin of the
  // general call follows, which it falls through to when it cannot.
  // `jump` past the call; quick_call.arguments holds the offset of each
  // argument's first instruction. A function's call with refinements
  // (kRefinedCall) is one too, its refinements' arguments after its plain
  // ones in quick_call.arguments and where they go in quick_call.refined;
  // the step loop runs it by a step of its own (thread_code), so that a
  // plain call's road tests nothing of refinements.
  kQuickCall,
  // A paren compiled in whose one statement is a kQuickCall of a function
  // (its kParenBegin, kStatement and kQuickCall follow): the function's
  // body is entered for the whole paren when it can be, holding the
  // paren's room too, and the paren's value is the call's; else the paren
  // runs as compiled. The same for a kQuickCall (no kEnters) of a native
  // or action with a leaf, whose answer is the paren's value when it gives
  // one. `jump` past the paren, `end` the index after it.
  kQuickParen,
  // A path of a word and get-words, integers, words or parens (`m/:i/:j`,
  // `b/2`, `rec/city`, `counts/:key`, `d/(i + 1)/(j + 1)`), each after the
  // first picking from a block! by an integer, reading an object!'s field
  // or a map!'s value: quick_path.elements follow as simple instructions
  // (kGlobal, kLocal or kValue; a word's kValue has the field's index when
  // compiled in word_slot) or, a paren, its kParenBegin up to its
  // kBlockEnd (one expression worked out in registers: computed_operand),
  // then the kGeneric of the whole path, which it falls through to when a
  // value takes no such key, a key is out of range or no field, a paren's
  // expression cannot be worked out so, or the value found a callee.
  // `jump` past the kGeneric.
  kQuickPath,
  // A native or action called through a path of refinements (`take/last
  // s`, `find/case s k`) with arguments that run nothing: the word the
  // path starts with follows as a simple instruction, then each argument's
  // instructions, then the kGeneric of the whole call, which it falls
  // through to when the word no longer holds the callee compiled with, an
  // argument is not plain or not of its type, or the stacks have no room.
  // quick_call as for kQuickCall, its refined entry in Plan::refined;
  // `jump` past the kGeneric.
  kQuickRefined,
  // --- Set-words ---
  kQuickAssignment,  // `x: x + 1` stored at once when it can be; `jump` past the set-word's instructions
  kSetBegin,         // the set-word `cell`; `jump` is after its kSetEnd
  kSetEnd,
  // A set-path `cell`, its elements' instructions when it is written in
  // place (set_path.keys: its word, keys and parens, in the path's order),
  // its value's instructions, then kSetPathEnd (`jump` back to its
  // kSetPathBegin), which stores the value through the path in place when
  // it may, else the interpreter's way.
  kSetPathBegin,
  kSetPathEnd,
  // --- Calls, rarer ---
  // Before the kCallEnd of a call with refinements (kRefinedCall): the
  // refinements the path names and their arguments, pushed after the plain
  // ones, laid out in the callee's frame as its interface lays them out
  // (Plan::refined_frames[refinements.frame]; plan_calls.inc:
  // refine_frame), the rest of the frame filled as a plain call fills it.
  kRefinements,
  // An argument of a refinement a call's path names, just pushed (the
  // call's argument.position-th), checked against the callee's cache entry
  // argument.entry, as the interpreter checks it.
  kRefinementArgument,
  // `x: x + n` or `x: x - n` where x is a field of an object that hears no
  // changes (a word looked up), as kQuickAssignment with kSteps: the field
  // stepped in place when it can be, else the kQuickAssignment after it.
  // `jump` past the set-word's instructions.
  kQuickFieldStep,
  // --- Expressions with operators, rarer ---
  // kQuick for an expression whose operands are paths or picks read in
  // place or parens of one such expression, as well as simple values, or
  // one of whose operators is an op answered by its leaf (`//`): its
  // steps (Plan::steps, from quick.first_step) are taken in turn
  // (plan_values.h: computed_value).
  kComputed,
  // --- case ---
  // `case [condition [code] ...]`, its block's conditions and code blocks
  // compiled in: its call's frame opens with the block (the kValue after it,
  // which the runner steps over) and the frame <anon> above it, in which each
  // condition's instructions and kCaseTest follow, then kCaseEnd; the code
  // blocks follow that. `jump` past them all; select.native the native its
  // word held (low_word); select.count, when not 0, how far after it lies
  // the end of its leading conditions that are each one value worked out
  // in place: the first instruction of the first that is not, or the
  // kCaseEnd when all are (kCaseInPlace).
  kCaseBegin,
  // A condition's value, just pushed: when truthy the code block after it
  // (`cell`, compiled in at `jump`) runs in the frame <anon>, holding the
  // room of the frame the native's block would open; else the next
  // condition's instructions follow.
  kCaseTest,
  kCaseEnd,  // no condition held: the case's value is none
  // --- switch ---
  // The kCallEnd of `switch value [cases]` (or of `switch/default value
  // [cases] [default]`) whose code blocks are compiled in: the block the
  // value chooses runs in the switch's frame, as a conditional's branch
  // runs (when its word held the native compiled with, select.native);
  // else the callee runs. A table of select.count kSwitchCase follows it
  // at once, one for each block of the cases compiled in, and one more
  // for the default block when its call names /default (kRefinedCall on
  // its kCallBegin). select.keys: its Plan::switches entry + 1, the keys
  // of the cases worked out when compiled (0: the native's choice).
  kSwitchEnd,
  // An entry of that table, never run: the block at `index` in the cases
  // (`cell`; the default block's: at `index` in the code), compiled in at
  // `jump`.
  kSwitchCase,
  // In front of a switch's kCallBegin, when its value is one quick_value
  // works out and every block compiled in is one literal value (`switch c
  // [#"I" [1] #"V" [5]]`): the switch decided with no frame open, the
  // block chosen giving its value (none when nothing matches and there is
  // no default). With kSwitchOpens (a switch of keys, /default or not,
  // blocks that run code), a block of code chosen so is entered at once
  // in the switch's frame, opened with its value, cases and default block
  // as its call would.
  // quick_branch.call_end leads to the kSwitchEnd, first_value to the
  // kValue of the cases; kNoWordAfter as a kQuickBranch's. Having
  // changed nothing, it goes on to the kCallBegin when the value cannot be
  // worked out so or the switch is not the one compiled.
  kQuickSwitch,
  // --- any, all ---
  // (The last codes but kLeave: step_refinements tells them from case's
  // and switch's by one comparison.)
  // `any [...]` or `all [...]` (choice.all says which), its block's
  // expressions compiled in: its call's frame opens with the block (the
  // kValue after it, which the runner steps over), then each expression
  // follows as a kChoiceNext, its instructions and a kChoiceTest, then
  // kChoiceEnd. `jump` past them all; choice.native the native its word
  // held (low_word). With choice.in_place every expression is one value
  // worked out in registers: the whole is decided with no frame open when
  // each one tested is.
  kChoiceBegin,
  // An expression begins (its kChoiceTest at `jump`): worked out in
  // registers when choice.in_place says it may be, and then tested at
  // once; else it runs in a frame <body> of its own, as the native runs
  // it.
  kChoiceNext,
  // The expression's value, just pushed: its frame closed, and tested as
  // the native tests it: any's first truthy value, or all's first falsy
  // one, decides; else the next kChoiceNext follows.
  kChoiceTest,
  kChoiceEnd,  // nothing decided: any's value is none, all's the last one's
  // --- The runner's own ---
  kLeave,  // the run is over: its block is done, or an exit leaves it
};

// Each flag belongs to one code and has a bit of its own: no bit means two
// things, whichever instruction a reader looks at.
namespace code_flags {
// kGeneric: a first value only, no operators after it.
constexpr uint16_t kNoInfix = 0x0001;
// kQuickBranch, kCallBranch: what the compiler saw of the cells around the call
// (kNoWordAfter also kCaseBegin and kQuickSwitch: no word follows the case's
// block, or the switch's call).
constexpr uint16_t kFirstNotSole = 0x0002;   // the first branch holds more than one cell
constexpr uint16_t kSecondNotSole = 0x0004;  // the second branch holds more than one cell
constexpr uint16_t kNoWordAfter = 0x0008;    // no word follows the call: no operator can
constexpr uint16_t kGlobalAfter = 0x0010;    // the word after the call is global, at word_after
// The branch is compiled into one simple value, or one expression worked
// out in registers (kQuick, kComputed) and nothing after it.
constexpr uint16_t kFirstSimple = 0x0020;
constexpr uint16_t kSecondSimple = 0x0040;
// kQuick: one operator (the first value, the operator and its operand
// follow kExpressionBegin; then kCheckNext or kExpressionEnd).
constexpr uint16_t kOneOperator = 0x0080;
// kQuickCall: the callee was a function with a body of Kel code when
// compiled (its body is entered); else it is run on its frame.
constexpr uint16_t kEnters = 0x0100;
// kQuickCall: the callee was first ... fifth (compiled::pick_position),
// its one argument a simple value, or pick, its series a simple value and
// its index one that runs nothing: as another call's argument, a set-word's
// value or a statement, read in place when it picks from a block! by an
// integer (quick_value).
constexpr uint16_t kPicks = 0x0200;
// kOperatorBegin of an op whose shape was read: its operand is one
// kQuickParen, the kOperatorEnd right after it, or one quick call alone
// (operation.call_operand). A call whose body decides at once gives the
// operand without the operator's frame opening (plan_calls.inc:
// enter_operand).
constexpr uint16_t kParenOperand = 0x0400;
// kArgument of a conditional's condition: each branch follows as a kValue
// of its block and its kArgument, then the kCallEnd.
constexpr uint16_t kBranchesFollow = 0x0800;
// kQuickAssignment of `x: x + n` or `x: x - n`: the word set is the
// expression's first value, of the same place, and its operand an integer
// literal or a global or local word, nothing after it; the step is added
// in place when both are integers and the operator's word holds the op
// compiled.
constexpr uint16_t kSteps = 0x1000;

// kCallBegin of a path calling a function with refinements
// (`acct/withdraw/fee x 1`, `emit/line s`): its plain arguments follow as
// compiled, then each refinement's (kRefinementArgument), then
// kRefinements. A kQuickCall of a function in front of such a kCallBegin
// has it too: its refinements' arguments follow its plain ones in
// quick_call.arguments, and check_quick lays them out in the frame
// (plan_calls.h: quick_refinements).
constexpr uint16_t kRefinedCall = 0x2000;

// kQuickCall of a quick body's kCallBranch condition
// (quick_body::kCallCondition): quick_value works it out by its leaf from
// the arguments of a call whose frame is not open yet, its own arguments
// past that frame's cells (body_condition).
constexpr uint16_t kBodyCondition = 0x4000;
// kCaseBegin: each condition is one value worked out in registers (as
// quick_value works it out): the case is decided with no frame open when
// every one tested is, and its value taken so when the code block chosen
// is one such value too (its kCaseTest's case_test.in_place).
constexpr uint16_t kCaseInPlace = 0x8000;
// kCallEnd in user code of a call whose callee was a library function
// written in Kel when compiled: thread_code gives it step_refinements'
// step, which hands it to step_library_call_end (its body entered in the
// loop, as enter_library enters a quick call's), so that kCallEnd's own
// step tests nothing more for it.
constexpr uint16_t kLibraryCallee = 0x0100;
}  // namespace code_flags

// Plan::quick_body: the body qualifies, and which of its branches is one
// value read in place.
namespace quick_body {
constexpr uint8_t kQuickBody = 0x04;
constexpr uint8_t kFirstInPlace = 0x01;
constexpr uint8_t kSecondInPlace = 0x02;
// The branch runs code where it stands (more than one cell, not one
// simple value nor one worked out in place, kFirstValue): its
// conditional's frame opens for it as the body begins.
constexpr uint8_t kFirstOpens = 0x08;
constexpr uint8_t kSecondOpens = 0x10;
// The body's first statement is a guard, `if condition [return value]` (or
// unless), other statements following: when the branch is taken, the
// return's value (one value read in place) is the call's; otherwise the
// body runs as compiled.
constexpr uint8_t kGuard = 0x20;
// The condition is a call answered by its leaf (the body's kCallBranch).
constexpr uint8_t kCallCondition = 0x40;
// A branch that opens (kFirstOpens, kSecondOpens) is assignments worked out
// in registers (its kQuickBranch's kFirstAssigns, kSecondAssigns): a call
// taking it may store them with no frame open (Machine::assign_body).
constexpr uint8_t kOpensAssigns = 0x80;
// The branch is one expression worked out in place (`[a/3 < b/3]`: more
// than one cell, its statement a safe point of its own): taken, its value
// is the call's for a call from C++ (plan::body_value_in_place, whose
// caller sees to the safe point and the room). Apart from kFirstInPlace:
// looked at by quick calls, it cost every other body's call its registers.
constexpr uint16_t kFirstComputed = 0x100;
constexpr uint16_t kSecondComputed = 0x200;
}  // namespace quick_body

// How a function's body called from C++ may give its value from its
// frame's cells alone (Plan::in_place_form, plan::body_value_in_place):
// one look for the call that makes it, for the flags that say it.
namespace in_place_form {
constexpr uint8_t kNone = 0;
// One computed expression (a value body whose statement is kComputed).
constexpr uint8_t kComputed = 1;
// A guarded body (Plan::guarded_body).
constexpr uint8_t kGuarded = 2;
// Any other form: a quick body, a value, return or assigning body.
constexpr uint8_t kOther = 3;
}  // namespace in_place_form

// kQuickBranch's quick_branch.frameless: a branch one return done in
// place and nothing else (kFirstReturns, kSecondReturns), or one or more
// statements each one assignment of a value worked out in registers to a
// global or local word (kFirstAssigns, kSecondAssigns: `[n: n + 1]`,
// `[m: x  k: k * 2]`).
constexpr uint16_t kFirstReturns = 1;
constexpr uint16_t kSecondReturns = 2;
constexpr uint16_t kFirstAssigns = 4;
constexpr uint16_t kSecondAssigns = 8;
// A branch that is one expression quick_value works out besides the
// simple ones (kFirstSimple, kSecondSimple): a path, a pick read in place,
// a paren or an any or all (`[node/2]`, `[pick s 1]`) and nothing after
// it: taken, its value may be the conditional's with no frame opened
// (Machine::value_branch).
constexpr uint16_t kFirstValue = 16;
constexpr uint16_t kSecondValue = 32;
// A branch that is one conditional decided in place, each of its own
// branches one simple value (`[either all [n = 2 m = 1] [1] [0]]`) and
// nothing after it: taken, the inner conditional is decided and its value
// read with neither frame opened (Machine::decided_branch). Apart from
// kFirstValue: a quick body's branch of this shape opens as before.
constexpr uint16_t kFirstDecided = 64;
constexpr uint16_t kSecondDecided = 128;
// A branch that is one statement of one quick call entering a function's
// body (a kQuickCall with kEnters, no refinements) and nothing else (`[f
// 2]`): taken, the call is checked before the conditional's frame opens,
// and a body that decides at once on its arguments (a value body, a leaf
// of a recursion) gives the conditional's value with neither frame opened
// (Machine::call_branch); any other opens both as the branch's run would.
constexpr uint16_t kFirstCalls = 256;
constexpr uint16_t kSecondCalls = 512;
// A branch that is one or more statements, each one assignment as
// kFirstAssigns has them or one set-path written in place of a value
// worked out in registers, at least one a set-path (`[t/:i/:j: 0]`,
// `[row/(c + 1): n  k: k + 1]`): taken, each is stored with no frame
// opened (Machine::setting_branch). Apart from kFirstAssigns, which a quick
// body, a case and a switch read as well.
constexpr uint16_t kFirstSetsPaths = 1024;
constexpr uint16_t kSecondSetsPaths = 2048;
// A branch that is one statement of one quick call of a native or action
// its leaf may answer (`[form k]`, `[length? s]`; no pick, whose branch
// is kFirstValue) and nothing after it: taken, the leaf is asked before
// the conditional's frame opens, as value_branch asks a kFirstValue's
// expression, and its answer is the conditional's; a leaf that declines
// has the branch opened as before. Apart from kFirstValue: a quick body's
// branch of this shape opens as before.
constexpr uint16_t kFirstLeaf = 4096;
constexpr uint16_t kSecondLeaf = 8192;
// A branch that is one break or continue of no value at its block's head
// and nothing else (`[break]`): taken, the loop is left or continued with
// no frame of the conditional's opened (Machine::branch_break), when it is
// this run's and every record above it the plan's own; else the branch
// opens as before.
constexpr uint16_t kFirstBreaks = 16384;
constexpr uint16_t kSecondBreaks = 32768;
// kQuickSwitch's quick_branch.frameless: some block the switch may choose
// runs code (a switch of keys, /default or not): the block chosen is entered in
// the switch's frame, opened with its arguments at once (plan_select.inc:
// open_switch); a literal block gives its value with none opened.
constexpr uint16_t kSwitchOpens = 1;

// kSwitchCase's switch_case.shape: its block compiled in is code run in
// the switch's frame (kCodeBlock); one literal value and nothing else
// (kLiteralBlock: `[1]`, `['short]`); one statement of one value
// quick_value works out that ends it (kValueBlock: `[a + b]`, `[node/2]`,
// `[max a b]`), its statement at the block's head; or statements of
// kQuickAssignment each of a global or local word (kAssignBlock: `[pc:
// arg]`, as a conditional's branch with kFirstAssigns). A block of the
// last three, chosen, may give its value with no frame opened
// (plan_select.inc: block_in_place).
enum SwitchBlock : uint8_t { kCodeBlock, kLiteralBlock, kValueBlock, kAssignBlock };

// How a case's condition is tested while the case is decided with no
// frame open (plan_select.inc: case_in_place), as the compiler saw its
// instructions: one comparison of a local with an integer (`n < 10`,
// kLocalInteger; two locals, `v = p`: kTwoLocals), one operator beside a literal that is no integer (`c =
// #"*"`, `t = 'add`, `s = "yes"`, `d > 0.5`: kLiteralCondition), which
// the integer road declines at every run, a quick call (`integer? t`,
// `first s`: kCallCondition, quick_pick's), or any other value quick_value
// works out (kOtherCondition). Each is kept in the instruction before the
// condition (the case's kValue, a kCaseTest), so that the case reads it
// with no look at the condition's own instructions.
enum CaseCondition : uint8_t { kOtherCondition, kLocalInteger, kLiteralCondition, kCallCondition, kTwoLocals };

// The most arguments a kQuickCall takes (quick_call.arguments).
constexpr uint32_t kMaxQuickArguments = 4;

// Where a kQuick expression's operands are, for one operator whose word
// lies in the global context: its count holds the left operand's kind in
// the low four bits and the right one's above (kOther: looked at the
// general way). kValue is a literal integer; kLiteral a literal of any
// other type (`#"a"`, `"add"`, `'sub`, `0.5`), which the integer road
// declines at every run: such an expression goes to its operator's leaf
// at once (quick_operator_leaf), its road decided when compiled.
enum class Operand : uint8_t { kOther, kValue, kGlobal, kLocal, kLiteral };
[[gnu::always_inline]] constexpr bool has_literal(uint16_t operands) {
  return (operands & 0xF) == static_cast<uint16_t>(Operand::kLiteral) ||
         (operands >> 4) == static_cast<uint16_t>(Operand::kLiteral);
}
[[gnu::always_inline]] constexpr uint16_t operand_pair(Operand left, Operand right) {
  return static_cast<uint16_t>(static_cast<uint16_t>(left) | static_cast<uint16_t>(right) << 4);
}

// A kChoiceNext's choice.test: its expression a kQuick of one comparison
// (= <> < > <= >=) whose operands' places are one of the known pairs, with
// no word after it or a global's or a local's (its kCheckNext). The low
// three bits are the outcomes that are true (a below b, equal, above, in
// that order, so that the bit at 1 + sign(a - b) answers); above them,
// which pair and which word after (choice_test_shape). 0: no such test.
namespace choice_test {
constexpr uint8_t kBelow = 1;
constexpr uint8_t kEqual = 2;
constexpr uint8_t kAbove = 4;
enum After : uint8_t { kNoWordAfter, kGlobalAfter, kLocalAfter };
// The pairs in the order the shapes count them.
constexpr uint16_t kPairs[8] = {
    operand_pair(Operand::kLocal, Operand::kValue),   operand_pair(Operand::kLocal, Operand::kLocal),
    operand_pair(Operand::kLocal, Operand::kGlobal),  operand_pair(Operand::kGlobal, Operand::kValue),
    operand_pair(Operand::kGlobal, Operand::kGlobal), operand_pair(Operand::kGlobal, Operand::kLocal),
    operand_pair(Operand::kValue, Operand::kLocal),   operand_pair(Operand::kValue, Operand::kGlobal)};
[[gnu::always_inline]] constexpr uint8_t shape(uint32_t pair_index, After after) {
  return static_cast<uint8_t>(pair_index * 3 + after);
}
constexpr uint32_t kShapes = 24;
// A kChoiceBegin's choice.test: the way the whole any or all is worked
// out in registers (plan_values.h: whole_choice), chosen when compiled
// from which of its expressions are such tests, so that none pays at run
// time for the tests of another or for checks the compiler answered.
enum Whole : uint8_t {
  kNotWhole,       // its word is no global, or an expression is no value worked out in registers
  kWholeGeneral,   // no expression is a marked comparison and no word follows the block
  kWholeCompared,  // every one is, and no word follows the block
  kWholeMixed,     // any other: some are, or a word follows the block
};
}  // namespace choice_test

// A kChoiceNext's choice.road: the way its expression is worked out before
// the native's frame opens (plan_choice.inc: road_value, choice_in_place),
// taken from its instructions when compiled, which no run changes, so that
// no run tells them apart again. kRunsCode: it runs in the frame <body>.
// kCall and kNegated: a call of a function of Kel code, or `not` of one
// (plan_machine.h: CallForm, the same numbers). The rest are in place
// (choice.in_place): kCompared, a comparison choice.test marks; kQuick,
// another kQuick; kPick, a quick call read in place or its leaf's answer;
// kSteps, a kComputed; kComputedValue, a path, a paren or an inner any or
// all; kLitWord, a lit-word alone; kSimple, a word or value alone.
namespace choice_road {
enum Road : uint8_t { kRunsCode, kCall, kNegated, kCompared, kQuick, kPick, kSteps, kComputedValue, kLitWord, kSimple };
}  // namespace choice_road

// The loops a plan runs itself (kLoopBegin's count). foreach and forall
// walk a series: no count either. The last three run until a value or a
// break ends them (conditioned).
enum class Loop : uint16_t {
  kRepeat = 1,
  kLoop = 2,
  kForeach = 3,
  kForall = 4,
  kWhile = 5,
  kUntil = 6,
  kForever = 7
};
[[gnu::always_inline]] constexpr bool conditioned(Loop kind) { return kind >= Loop::kWhile; }

// A kLoopBegin's loop.at_once, when not 0: bit 0 set, and bit 1 + i set
// when argument i is a literal kValue with its kArgument right after it
// (no kCheckNext between: nothing after it could be an operator), taken
// as it stands; kLoopQuickCondition when while's condition is one
// statement, one kQuick, and its block's end.
constexpr uint16_t kLoopLiteral = 2;  // shifted left by the argument's position
constexpr uint16_t kLoopQuickCondition = 16;

// A cell's first two words as one, as they lie in memory (the header
// low): with the type and number in them, what a guard on an op's or a
// native's identity compares, in one load.
[[gnu::always_inline]] inline uint64_t low_word(const Cell& cell) {
  return uint64_t{cell.header} | uint64_t{cell.data1} << 32;
}

// Where a word's value is.
// kField: a method called through a path, `word/field` (a kCallBegin
// whose cell is the field's word): the callee is the field of the object!
// the path's word holds, word_slot its Plan::methods entry.
// kLiteral: a function!, native! or action! value written in the code
// called (a body made by compose): the callee is the plan's snapshot cell
// word_slot, a cover of its own keeping it checked as the block's other
// cells are; the instruction's cell is the name the interpreter gives such
// a call's frame. (Ordered after kField: callee_cell tells both apart
// from the words' kinds with one compare.)
enum class Access : uint8_t { kLookup, kGlobal, kLocal, kField, kLiteral };

// The walks of a set-path written in place (its kSetPathBegin's set_path.walk).
// kBlocksWalk: a word's head (a local's, a global's or one looked up) and
// one to three keys, each a local, a global or an integer, no paren: blocks
// picked by integers to the cell written, in registers; whatever else the
// head or a key holds then goes the general walk (Machine::written_through).
// kFieldWalk: a word's head and a field's word, written when the head holds
// an object. kLookedUpWalk: kBlocksWalk's with a key looked up too (mostly
// a field of the object whose method runs, `stock/:item:`), read where a
// heap context keeps it (plan_set_paths.inc: looked_up_walk).
enum SetWalk : uint16_t { kGeneralWalk = 0, kBlocksWalk = 1, kFieldWalk = 2, kLookedUpWalk = 3 };
// A set-path written in place whose head is a local's word and whose one
// key a local's get-word, an integer or a paren of one expression
// (`row/:j:`, `dp/:k:`, `t/1:`, `row/(j + 1):`), the commonest write of a
// table, as set_path.cell: how its value, the one expression before its
// kSetPathEnd, is read (a local's plain value, a literal, computed_steps,
// path_whole, or quick_pick for a call no body answers). The block's cell
// is then written with the head and key read straight from the frame
// (Machine::cell_set); anything else the head or key holds goes its walk
// with the value read. kNoCell: any other set-path, or a value of another
// kind (read as set_path_value reads it).
// kSteppedField: a local's word and a field's word whose value is that very
// field read through that very local and one integer operator on it with an
// integer written in the code or a local's word (`p/left: p/left - 1`,
// `acct/total: acct/total + n`): the field is found once, stepped and
// written in its place (Machine::field_stepped); anything else is read as
// kComputedCell reads it and goes its walk. kSteppedGlobalField: the same
// through a global's word (a script's own loop), anything else read as
// set_path_value reads it.
enum SetCell : uint16_t { kNoCell = 0, kLocalCell = 1, kLiteralCell = 2, kComputedCell = 3, kPathCell = 4,
                          kCallCell = 5, kSteppedField = 6, kSteppedGlobalField = 7 };

// The integer operations an operator may do at once.
enum class Fused : uint8_t { kNone, kAdd, kSubtract, kMultiply, kEqual, kNotEqual, kLesser, kGreater,
                             kLesserOrEqual, kGreaterOrEqual, kRemainder, kDivide };

// A cell's first two words kept in an instruction (an op's or a native's
// identity, as low_word gives it), as two halves: the operands stay
// four-byte aligned, packed in their twelve bytes.
struct Identity {
  uint32_t low;
  uint32_t high;
  [[gnu::always_inline]] operator uint64_t() const { return uint64_t{low} | uint64_t{high} << 32; }
  Identity& operator=(uint64_t value) {
    low = static_cast<uint32_t>(value);
    high = static_cast<uint32_t>(value >> 32);
    return *this;
  }
};

// One instruction: 56 bytes. The fields every code reads the same way come
// first; then one set of operands per code (a union): each field named for
// what it means to the code that has it, and read only by that code; last,
// where the step loop's code for it lies.
struct Op {
  Code code;
  Access access;    // an instruction that reads a word: where its value is (with word_slot)
  uint16_t flags;   // code_flags, each of one code
  uint32_t index;   // the cell it starts at
  uint32_t end;     // the cell after its construct, as compiled
  uint32_t jump;    // the instruction after its construct (an offset from it); see the codes
  Cell cell;        // its cell: value, word, set-word, operator word, paren or block
  // The word's index in the values access says (global: the global
  // context's; local: the running function's frame): kGlobal, kLocal,
  // kCheckNext, kOperator, kOperatorBegin, kCallBegin, kLoopBegin,
  // kSetBegin, kQuickAssignment.
  uint32_t word_slot;
  union {
    // The operands as a whole, first, so that an instruction made with
    // Op{} has every operand zero (0: none, for the offsets below).
    uint32_t operands[3];
    struct {
      uint32_t code_type;  // the paren's kind of code, as frames keep it
      // A path's paren key (kQuickPath): 1 when the paren is one path of
      // simple elements and nothing else (`b/(p/1)`), its kQuickPath right
      // after the kStatement and its kBlockEnd right after that path's
      // kGeneric: the key is that path's value, read with no look at the
      // paren's shape (plan_values.h: paren_path_value).
      uint32_t path_key;
      // A path's paren key that is one expression and nothing else (its
      // kStatement, the expression's instructions, its kBlockEnd; `b/(i +
      // 1)`): 1 when that was so when compiled, so that the key is the
      // expression's value, read with no look at the paren's shape.
      uint32_t expression_key;
    } paren_begin;
    // kValue of a conditional's branch block (kQuickBranch's first_value,
    // second_value): the header of the conditional's frame while the
    // branch runs in it, as stack::Frame keeps it (the conditional's word
    // and the block's kind of code).
    struct {
      uint32_t frame_header;
      uint32_t code;  // the branch's first instruction (an offset from this one)
    } branch_value;
    struct {
      uint16_t operands;  // where the one operator's operands are (operand_pair)
      uint16_t steps;     // kComputed: its Plan::steps, from first_step
      uint32_t first_step;
    } quick;
    // kOperator, kOperatorBegin.
    struct {
      Identity identity;  // the op its word held (low_word)
      uint16_t shape;     // kOperatorBegin: its Plan::operators entry + 1 (0: none read)
      Fused fused;        // the integer operation of the op compiled with
      // kOperatorBegin with kParenOperand: 1 when its operand is the quick
      // call of a function alone (no refinements), its kQuickCall right
      // after, the kOperatorEnd right after the call; else 0 (a paren).
      uint8_t call_operand;
    } operation;
    struct {
      uint32_t site;   // its call site (Plan::calls)
      uint16_t arity;  // the plain arguments of the callee compiled with
      // kCallBegin with kRefinedCall: its kRefinements (an offset; not the
      // last instruction but one when blocks are compiled in after the call)
      uint32_t refinements;
    } call;
    struct {
      uint16_t position;  // the argument's position in the call
      uint16_t entry;     // kRefinementArgument: its entry in the callee's cache
    } argument;
    struct {
      uint32_t frame;  // kRefinements: its Plan::refined_frames entry
    } refinements;
    // kCallEnd of a conditional whose branches are compiled in after it:
    // each one's first instruction (an offset; 0: none). jump is past them.
    struct {
      uint32_t first_branch;
      uint32_t second_branch;
    } call_end;
    // kLoopBegin, kLoopEnd.
    struct {
      Identity native;  // kLoopBegin: the native its word held (low_word)
      Loop kind;
      union {
        uint16_t body;  // kLoopEnd of while: its body's first instruction (an offset)
        // kLoopBegin: 1 when every argument is one quick_value works out
        // (a simple value, a kQuick or kComputed expression, a path or a
        // pick read in place), each followed at once by its kArgument
        // (past a kCheckNext): the loop may begin with its arguments
        // worked out in registers (plan_loops.inc: begin_loop_at_once);
        // with it the kLoopAtOnce bits below, what the compiler knows of
        // the arguments' instructions.
        uint16_t at_once;
      };
    } loop;
    // kQuickBranch: its call's kCallEnd, and the kValue of each branch's
    // block (offsets; second_value 0 when there is none).
    struct {
      uint32_t call_end;
      uint16_t first_value;
      uint16_t second_value;
      uint16_t word_after;  // with kGlobalAfter: the global slot of the word after the call
      // Which branches may run without the conditional's frame (taken,
      // nothing they do could see it): one return done in place
      // (kFirstReturns, kSecondReturns), assignments worked out in
      // registers (kFirstAssigns, kSecondAssigns), one expression
      // worked out so (kFirstValue, kSecondValue), or one conditional
      // decided so (kFirstDecided, kSecondDecided).
      uint16_t frameless;
    } quick_branch;
    // kQuickCall: the first instruction of each argument (offsets).
    struct {
      uint16_t arguments[4];
      uint16_t arity;
      union {
        // kQuickRefined: its Plan::refined entry; kQuickCall with
        // kRefinedCall: its Plan::refined_frames entry.
        uint16_t refined;
        // kQuickCall with kPicks: 1 when a word follows the call that it
        // must look at (an argument of a call, the word its kCheckNext names).
        uint16_t word_after;
        // kQuickCall of three arguments (neither kPicks nor kRefinedCall):
        // 1 when its callee was the poke action when compiled, which
        // thread_code gives a step of its own (Machine::step_quick_poke).
        uint16_t pokes;
        // kQuickCall of one argument (neither kPicks nor kRefinedCall): 1
        // when its callee was rejoin's compiled body and its argument a
        // literal block when compiled, which thread_code gives a step of
        // its own (Machine::step_quick_poke): no other call tests for it.
        uint16_t rejoins;
        // kQuickCall of no argument: 1 when its callee was break when
        // compiled, 2 when continue, which thread_code gives a step of
        // its own (Machine::step_quick_break).
        uint16_t breaks;
      };
    } quick_call;
    struct {
      uint16_t elements;  // the path's elements, as instructions after it
      uint16_t parens;    // how many of them are parens (0: each is one simple instruction)
    } quick_path;
    struct {
      // kSetPathBegin (and its kSetPathEnd): 1 when the path is a word and
      // one to three integers, get-words, parens or fields' words (a word
      // and a field's word the commonest), as compiled, its elements laid
      // out after it: its element may be written in place (the runner looks
      // at what each holds each time).
      uint16_t in_place;
      // The instructions of its elements, between it and its value's, in
      // the path's order: its word's read (kLocal, kGlobal, kWord), each
      // get-word's read, an integer or a field's word as a kValue (the
      // field's index in the object the head held when compiled as its
      // word_slot, or kNoField: a hint, learnt again where it is wrong),
      // each paren from its kParenBegin to its kBlockEnd.
      uint16_t keys;
      // How the runner walks it (SetWalk): decided when compiled from the
      // elements' instructions alone, what they hold looked at each time.
      uint16_t walk;
      // A local's cell by one key (SetCell): not kNoCell when the path is
      // a local's word and a local's get-word, an integer or a paren of one
      // expression, and says how its value is read; what each holds is
      // looked at each time.
      uint16_t cell;
    } set_path;
    struct {
      uint32_t in_place;  // 1: the code block is one statement of one value quick_value reads
      // 1: the code block is assignments worked out in registers, as a
      // conditional's branch is with kFirstAssigns (Machine::assign_case).
      uint32_t assigns;
      // The CaseCondition of the condition after it (kOtherCondition
      // before the kCaseEnd).
      uint32_t next;
    } case_test;
    // kValue of a case's block, right after its kCaseBegin: the
    // CaseCondition of its first condition.
    struct {
      uint32_t first;
    } case_block;
    // kChoiceBegin, kChoiceNext, kChoiceTest, kChoiceEnd.
    struct {
      union {
        Identity native;  // kChoiceBegin: the native its word held (low_word)
        // kChoiceNext: how its expression is worked out with no frame open
        // (choice_road), read from its instructions when compiled.
        uint8_t road;
      };
      uint8_t all;       // 1: all, 0: any
      uint8_t in_place;  // kChoiceBegin: every expression; kChoiceNext: its own, one value worked out in registers
      uint8_t word_after;  // kChoiceBegin: a word follows the block (it may be an operator now)
      // kChoiceNext: its expression as one comparison of two integers whose
      // places the compiler knew (choice_test), tested so with no value
      // made; 0 for any other expression. kChoiceBegin: the way the whole
      // is worked out (choice_test::Whole).
      uint8_t test;
    } choice;
    struct {
      Identity native;  // kCaseBegin, kSwitchEnd: the native its word held (low_word)
      uint16_t keys;    // kSwitchEnd: its Plan::switches entry + 1 (0: none)
      // kSwitchEnd: the kSwitchCase of the cases' blocks in its table;
      // kCaseBegin: the end of its leading conditions worked out in place.
      uint16_t count;
    } select;
    // kSwitchCase: what its block compiled in is (SwitchBlock), a block
    // chosen being looked at for it only when it is not plain code.
    struct {
      uint8_t shape;
    } switch_case;
    // kValue of a path's or a set-path's word key (`node/left`): the index
    // of the field where the object last stepped into by it had it (at
    // first the one known when compiled, word_slot), looked at before the
    // object's word table is searched and written again when the search
    // finds the field elsewhere. Objects of one maker lay their fields out
    // alike, so a site that steps into many of them (nodes of a tree, rows
    // of a table) finds its field there each time, even when its head held
    // no object when compiled. Only a hint: each use checks the word there.
    struct {
      uint32_t index;
    } field_key;
  };
  // The step loop's code for this instruction, set once the plan is made
  // (detail::thread_code): the loop goes from one instruction to the next
  // with one jump through it, no table read. Chosen by the code, and for
  // some codes by the fields and the instructions after it, which never
  // change while the plan lives: a shape decided when the plan is made is
  // not tested again each time it runs.
  const void* step = nullptr;
};
static_assert(sizeof(Op) == 56, "an instruction stays 56 bytes");

// Cells a plan was compiled from: the block's own from its index to its
// tail, and those of the parens and branches compiled into it. The plan
// stands while each still holds what the snapshot kept of it.
struct Cover {
  NodeId node;
  uint32_t index;   // the first cell covered
  uint32_t count;   // the cells from there to the tail
  uint32_t offset;  // where they lie in the plan's snapshot
};

struct Plan;

// What a call site remembers of the callee it called last, to call it
// again without reading its interface: valid while the word still holds
// that callee (the same cell). A collection has every site forget its
// callee (plan.cpp: sweep), since a freed callee's nodes may come back as
// another's.
// (Two cache lines, aligned: a call finds its site with one shift.)
struct alignas(64) CallSite {
  uint64_t identity[2] = {~uint64_t{0}, ~uint64_t{0}};  // the callee's cell, whole (all ones: none)
  NodeId cache = 0;             // its argument cache, with the cache's flags and length
  uint32_t shape = 0;
  uint32_t count = 0;
  // The cells of its frame after the plain arguments (refinements, their
  // arguments, /local and its words), laid out by a call that gives none of
  // them: `falses` has bit i set where the ith is false, else it is none.
  // kUnlisted when there are more than 64 (push_unfilled_cells lays them out).
  uint32_t unfilled = 0;
  uint64_t first_types = 0;     // the type bits of its first argument's typeset
  uint8_t kind = 0;             // the kind of call it takes (plan_runner.cpp)
  // A function whose body the runner enters (no trace marker, not compiled,
  // a block for a body), and whether that body is the library's code.
  bool enters = false;
  bool library = false;
  // first ... fifth: the position it picks (upcalls pick_position); last:
  // kPickLast; the pick action: kPickAt; the poke action: kPokeAt; else 0.
  uint8_t picks = 0;
  static constexpr uint8_t kPickLast = 6;  // compiled::kLastPosition
  static constexpr uint8_t kPickAt = 0xFF;
  static constexpr uint8_t kPokeAt = 0xFE;
  union {
    uint32_t code_type = 0;  // the body's kind of code, as frames keep it
    uint32_t routine;        // a routine with a leaf (kRoutineLeaf): its row in the routine table
  };
  Cell body;  // that function's body
  // The frame its body runs in as it opens, all but the caller's
  // arguments and the values reference its context gives back, which the
  // call fills in: named by the call's word, the function's context, and
  // the body's position (none for the library's code). A native's or
  // action's run at once (kPlainNative): the frame stack::mark opens for
  // the call's word, which a quick call copies whole.
  stack::Frame frame{};
  // A function whose body is compiled to C++ and that carries no trace
  // marker: that body's index in the library's table; a native or action
  // a quick call runs at once on its frame (no leaf to ask, neither pick,
  // poke nor reduce): kPlainNative; the poke action, which a quick call
  // compiled for it (quick_call.pokes) tries to write in place with no
  // frame (Machine::step_quick_poke, poke_at_once): kPokeNative (tested in
  // that call's own step only, so that no other call pays for it); else -1.
  int32_t compiled = -1;
  static constexpr int32_t kPlainNative = -2;
  static constexpr int32_t kPokeNative = -3;
  // A native or action that may answer a plain call by its leaf, with no
  // frame (natives.h, datatype_registry.h): kNativeLeaf (the native's),
  // kActionLeaves (the leaf of its first argument's type, if any),
  // kCompiledLeaf (a compiled library function's, upcalls.h), kRoutineLeaf
  // (a routine's: the type tests), else 0.
  uint8_t leaf = 0;
  static constexpr uint8_t kNativeLeaf = 1;
  static constexpr uint8_t kActionLeaves = 2;
  static constexpr uint8_t kCompiledLeaf = 3;
  static constexpr uint8_t kRoutineLeaf = 4;
  // The times in a row a conditional on this call found no leaf for its
  // first argument's type (an action with leaves for other types): at
  // kLeafMissLimit it stops looking until the site learns its callee again.
  // A function's: the times its value body (Plan::value_body) was not
  // worked out before its frame opened, alike (plan_calls.h: value_body);
  // its site finding the body's plan anew counts from 0.
  uint8_t leaf_misses = 0;
  static constexpr uint8_t kLeafMissLimit = 16;
  // How a quick call enters the body of body_plan, worked out as the site
  // finds that plan (plan_calls.inc: find_body_plan) and good while it is:
  // kDecides, the body may decide before its frame opens (its plan has a
  // quick body that reads its frame, whose unfilled cells are listed);
  // kLays, unfilled cells to lay out from the list; kPushes, too many
  // unfilled cells to list (push_unfilled_cells lays them out).
  uint8_t body_entry = 0;
  static constexpr uint8_t kDecides = 1;
  static constexpr uint8_t kLays = 2;
  static constexpr uint8_t kPushes = 4;
  // kValue: the body is one expression (Plan::value_body), whose value
  // may be the call's before its frame opens; its unfilled cells are listed.
  static constexpr uint8_t kValue = 8;
  // kPastStatement: the body's first instruction is the kStatement of its
  // first cell, whose position the frame opens with (not the library's
  // code, whose frames hold none): a quick call begins past it when nothing
  // is due at its safe point.
  static constexpr uint8_t kPastStatement = 16;
  // kTakesPlain: each of the call's plain arguments takes any value that
  // runs nothing (plain, plan_values.h), as an argument given no types
  // does: a quick call that made sure its values are plain checks no type.
  static constexpr uint8_t kTakesPlain = 32;
  // kReturns (with kValue): the body is `return` of one such expression
  // and nothing else (Plan::return_body), whose value may be the call's as
  // a value body's is, while the word still holds return.
  static constexpr uint8_t kReturns = 64;
  // The plan of the body it enters, as found standing at body_epoch
  // (plan_calls.inc: find_body_plan). Good while the epoch has not moved: every
  // plan freed, and every write to a block a plan stands for, moves it.
  const Plan* body_plan = nullptr;
  uint32_t body_epoch = 0;  // 0: none found (the epoch starts at 1)
  // The value cells a quick call of it needs above its slot's: its whole
  // frame, the cells it leaves unfilled laid out too (worked out once, as
  // the site learns it).
  uint32_t room = 0;
  uint64_t falses = 0;      // see unfilled
  static constexpr uint32_t kUnlisted = UINT32_MAX;
};
static_assert(sizeof(CallSite) == 128, "a call site stays two cache lines");

// What an operator whose right operand is complex (kOperatorBegin, its
// operation.shape the index of this + 1) takes, read from its function's interface
// when compiled: the types of its two plain arguments. Good while its word
// holds the op compiled (its operation.identity): an op's interface never changes.
struct OperatorShape {
  uint64_t left_types;
  uint64_t right_types;
};

// What a kQuickRefined call takes, read from its callee's interface when
// compiled: good while its word holds that native or action (its
// identity), whose interface never changes. The arguments are pushed as the
// interpreter's call pushes them: the plain ones, then each refinement's in
// the path's order.
struct RefinedCall {
  uint64_t native;                               // the callee's low_word
  uint16_t types[kMaxQuickArguments];            // each argument's typeset: its index in the callee's cache
  int32_t refinements[32];                       // as the native's entry takes them (-1: not used)
};

// Where a call with refinements of a function (kRefinedCall) lays out the
// refinements its path names, in the path's order, and their arguments in
// the callee's frame, as the interface of the function compiled with lays
// them out: each refinement's cell (its word's index in the function's
// context and its cache entry), followed by the cells of the arguments it
// takes. A call site learns a callee for such a call only when its
// interface lays them out alike (plan_calls.inc: refinements_fit).
constexpr uint32_t kMaxRefinedPath = 8;
constexpr uint32_t kMaxRefinedArguments = 16;  // their arguments in all
struct RefinedFrame {
  uint32_t symbols[kMaxRefinedPath];  // each refinement's word, its symbol resolved
  uint16_t cells[kMaxRefinedPath];    // each refinement's cell in the frame
  uint8_t taking[kMaxRefinedPath];    // the arguments each takes
  uint8_t refinements;
  uint8_t arguments;                  // their arguments in all
  // The cell each argument takes in the frame, in the path's order (a
  // quick call lays them out in one pass: quick_refinements).
  uint16_t argument_cells[kMaxRefinedArguments];
  // A quick call's (kQuickCall with kRefinedCall): bit i set where the ith
  // cell after the plain arguments is a refinement the path names, laid
  // true over the cells the call leaves unfilled (worked out once, when
  // compiled: every callee its site learns lays them out alike).
  uint64_t trues;
};
// One step of a kComputed expression,
// as computed_value (plan_values.h) takes them in turn: the value read (a
// simple instruction's, a path's, a pick's), kept as the left operand of
// an operator whose operand is more than a simple value (kSave), an
// operator done (kApply on the operand kept, kApplySimple on the simple
// operand after it), or the word after an expression looked at
// (kCheckNext); the last is kEnd. A path's are its head word's read
// (kLocal, kGlobal, kWord) and one key step for each key after it, by
// where the key is read (kKeyLocal, kKeyGlobal, kKeyValue, kKeyWord; a
// local head and a literal key after it are one step, kLocalKeyValue): taken
// as steps, not in a loop of their own, a path's elements cost no test of
// their instruction's code. `op` is the instruction it reads, as a byte
// offset from the kComputed (an instruction count times sizeof(Op), so that
// a step finds it with one add; the compiler's passes over the steps read
// it as an instruction count, and the last makes it bytes).
struct Step {
  enum Kind : uint8_t {
    kLocal, kGlobal, kValue, kWord, kPath, kPick, kSave, kApply, kApplySimple, kCheckNext,
    kKeyLocal, kKeyGlobal, kKeyValue, kKeyWord,
    // A local path head and the literal key after it (`a/2`), read in one step.
    kLocalKeyValue,
    // kLocalKeyValue of an integer key (a block's cell the commonest), and
    // that with the kSave after it (the left operand of `a/2 = b/2`): the
    // step after is skipped, not run.
    kLocalPick, kLocalPickSave,
    // kApply and kApplySimple when the kEnd follows: the result answered.
    kApplyEnd, kApplySimpleEnd,
    // A quick call of a native or action whose leaf answers (`length? a`).
    kLeafCall,
    // kApply and kApplySimple of an op with no integer operation of its
    // own whose leaf answers (`//`, an op made from max): the leaf asked
    // on any two values.
    kApplyLeaf, kApplySimpleLeaf,
    // A path's paren key of one path (its kParenBegin's path_key): the
    // value so far held (kHoldPath) while that path's steps read the key,
    // then the held value stepped into by it (kPathKey, at the paren).
    kHoldPath, kPathKey,
    // A global path head and the integer key after it (`lines/2`, a paren
    // key's `(ln/1)`), read in one step: a block's cell picked at once.
    kGlobalPick,
    // A local path head and the local key after it (`up/:c`), read in one
    // step: a block's cell picked at once by an integer (the step after,
    // the key's kKeyLocal, is skipped, not run).
    kLocalKeyLocal,
    // An operator whose right operand is a path (`n + up/:c`, `a/:i/:k *
    // b/:k/:j`), at its kOperatorBegin: the path (its kQuickPath right
    // after) read whole and the operator applied to the value so far, in
    // place of the kSave, the path's own steps and the kApply.
    kApplyPath,
    // kApplyPath of a path of two elements, a local head and a local key
    // (`+ up/:c`) or an integer (`+ p/2`): a block's cell picked at once.
    kApplyLocalKeyLocal, kApplyLocalPick,
    // A path's paren key of one pick (`board/(ln/1)`, at its kParenBegin:
    // the pick's head at op + 3, its key at op + 4): the key read and the
    // value so far stepped into by it, in one step, in place of kHoldPath,
    // the pick's steps and kPathKey.
    kPickedKey,
    // kPickedKey of a pick of a global or a local of the running function
    // by an integer written in the code (`board/(ln/1)`): the block's cell
    // picked with no test of the instructions' codes.
    kPickedKeyGlobal, kPickedKeyLocal,
    // kApplySimple and kApplySimpleEnd of an operand written in the code
    // (kValue) or a local of the running function (kLocal): read with no
    // test of its instruction's code.
    kApplyValue, kApplyValueEnd, kApplyLocal, kApplyLocalEnd,
    // kApplyValue and kApplyValueEnd of = or <> (== too, its op's native
    // telling it apart) and a word written in the code (`w = 'x`): a word
    // beside it compared by symbol at once, anything else as kApplyValue
    // takes it.
    kApplyWordValue, kApplyWordValueEnd,
    // A local path head and a paren key of one pick by an integer of a
    // local or a global after it (`board/(ln/1)`): the head's read and the
    // kPickedKeyLocal or kPickedKeyGlobal after it in one step (the step
    // after is skipped, not run).
    kLocalPickedKeyLocal, kLocalPickedKeyGlobal,
    // kApplyLocalKeyLocal and kApplyLocalPick when the kEnd follows: the
    // result answered.
    kApplyLocalKeyLocalEnd, kApplyLocalPickEnd,
    // An operator whose right operand is one quick call, a pick or a call
    // its leaf answers (`i <= length? s`, `c = pick s i`), at its
    // kOperatorBegin (the call's kQuickCall right after): the call worked
    // out and the operator applied to the value so far, in place of the
    // kSave, the call's kPick or kLeafCall and the kApply; and that when
    // the kEnd follows, the result answered.
    kApplyCall, kApplyCallEnd,
    // A path's paren key of one + or - of a local and an integer (`t/(i +
    // 1)`, at its kParenBegin: the local at op + 4, the operator at op + 5,
    // the integer at op + 6): the key worked out and stepped in by, a
    // block's cell picked at once (anything else as paren_key works the
    // key out).
    kKeyLocalOffset,
    // A path's key that is a word written in the code (`node/key`, `p/x`;
    // kKeyValue of a word): an object's field where its site last found it
    // and a pair's axis read in line (path_step's other ways out of line);
    // kLocalKeyValue of such a key (a local head), and that with the kSave
    // after it, which it does in its place.
    kKeyField, kLocalField, kLocalFieldSave,
    // kApplyPath of a local head and such a key (`k < node/key`, `s + p/x`),
    // and that when the kEnd follows: the field or axis read as kLocalField
    // reads it, the operator applied to the value so far.
    kApplyLocalField, kApplyLocalFieldEnd,
    // A native's call with fixed refinements whose refined leaf answers
    // (`shift/left x 1`, its kQuickRefined).
    kRefinedLeaf,
    kEnd
  };
  Kind kind;
  uint32_t op;
};
// The operands kept at once (kSave): one for each paren an operand opens.
constexpr uint32_t kMaxSavedOperands = 16;

// A method path's head word and the index its field had in the object the
// word held when compiled (Access::kField): objects made from one prototype lay
// their fields out alike, so the index is checked, not searched for.
struct MethodPath {
  Cell head;
  uint32_t field;
  // Where the head word's value is: kGlobal, at slot in the globals, and
  // kLocal, at slot in the running function's frame, read there; else looked up.
  Access access;
  uint32_t slot;
};
constexpr uint32_t kNoField = UINT32_MAX;  // a path's word whose field was not known when compiled

// A value of a switch's cases, worked out when the plan was made: while
// the plan stands the cases hold the very cells they held, so what a cell
// says that cannot change (a word's canonical symbol, an integer, a char's
// code point) is read from here, not from the cell. Kept for the values a
// switch compares by its number (words, integers, chars: char! folds no
// case) or by its characters (texts compared as
// string! compares them; those are read from the cell, whose characters
// may have changed); the cases' other values are left to the native.
struct SwitchKey {
  enum Kind : uint8_t { kWord, kInteger, kText };
  Kind kind;
  uint8_t type;    // its datatype: only a value of the same matches it
  uint32_t value;  // kWord: the canonical symbol (0 for none); kInteger: an integer's bits or a char's code point
  uint32_t at;     // its index in the cases
  uint32_t block;  // the index in the cases of the block it chooses (natives_control::kNoBlock: none)
  // The kSwitchCase of that block, counted from the first after the
  // kSwitchEnd (kNoSlot: the block is not compiled in, or there is none):
  // a key found leads to its code with no search of the table.
  uint32_t slot;
  static constexpr uint32_t kNoSlot = UINT32_MAX;
};
// One switch's keys, in the cases' order: Plan::switch_keys from first.
// A switch whose words, integers or chars are all of one type and close
// together has them in a direct table: span entries in Plan::switch_keys
// from direct, the one for number n at n - low (uint32_t arithmetic, an
// integer's bits), each a copy of the first key of that number or empty
// (of type 0). Else a switch of several of them has them hashed: a table
// of 1 << bits entries from hashed (0 bits: none), each a copy of the
// first key of its type and value, or empty, probed from
// switch_hash(type, value) on. Texts are only in the cases' order.
// types has a bit for each datatype among the cases' values (blocks
// aside; all bits when one is past 63): a value of none of them matches
// nothing. numbered and texts have one for each datatype of the keys by
// number and by text: a value of a type in types but in neither is left
// to the native's compare.
struct SwitchKeys {
  uint32_t first;
  uint32_t count;
  uint32_t hashed = 0;
  uint32_t bits = 0;
  uint64_t types = 0;
  uint64_t numbered = 0;
  uint64_t texts = 0;
  uint32_t direct = 0;
  uint32_t low = 0;
  uint32_t span = 0;  // 0: no direct table
  uint8_t direct_type = 0;
};
// Where a key of type and value (a canonical symbol, an integer's bits, a
// code point) is first looked for in a table of 1 << bits entries.
inline uint32_t switch_hash(uint32_t type, uint32_t value, uint32_t bits) {
  return ((value + (type << 24)) * 0x9E3779B1u) >> (32 - bits);
}

struct Plan {
  uint64_t serial;      // unique to this plan: a plan made later in its place has another
  NodeId node;          // the block's node
  uint32_t start;       // the index the block's value starts at
  uint32_t epoch;       // the code epoch at which the plan last stood
  uint32_t statements;  // its top-level expressions
  uint32_t compilations = 0;  // plans made for the node so far
  uint32_t remakes = 0;       // of those, made again for its words' values (remake_for_values)
  // The function context whose words kLocalWord steps read (its values on
  // the stack while the function runs), or 0.
  NodeId local_context = 0;
  // The cells of that function's frame (its context's words), for a quick
  // body's condition that is a call, whose arguments go past them.
  uint32_t frame_cells = 0;
  bool library;         // the block is the library's own code
  // Its block is gone, and the family of copies its block belonged to keeps
  // it as the plan the members take over (plan_copies.cpp): the collector's
  // sweep leaves it to the family.
  bool held_by_family = false;
  // Runs in which one of its steps ended elsewhere than compiled while it
  // stood (remake_for_values): the values its words held when it was made
  // parsed its cells otherwise than those they hold as it runs.
  uint32_t parsed_otherwise = 0;
  // The block is one conditional (kQuickBranch or kCallBranch at code[1])
  // and nothing else, or begins with a guard (quick_body::kGuard), whose
  // condition reads only literals, global words and the words of
  // local_context (no word looked up, no word after an expression, a
  // call's callee a global word's): as a function's body,
  // its value can be worked out from the arguments alone when the branch
  // taken is one such value too (plan_runner.cpp: quick_body_value).
  // kQuickBody, and the branches that are.
  uint16_t quick_body = 0;
  // The block is one expression quick_value works out and nothing else,
  // reading the words of local_context by slot only (no word of it looked
  // up, no callee but a global word's or another context's): as a
  // function's body, its value can be worked out from the arguments alone,
  // with no frame (plan_calls.h: value_body).
  bool value_body = false;
  // The block is `return` of one such expression and nothing else (the
  // return's word global): as a function's body called from C++, its value
  // is that expression's, worked out alike while the word holds return
  // (body_value_in_place).
  bool return_body = false;
  // The block is assignments of such expressions to the function's own
  // words, then one such expression (`d: a - b d < 0`): as a function's
  // body called from C++, its value is worked out alike, each value stored
  // in its word's cell as the frame would hold it (body_value_in_place).
  bool assign_body = false;
  // A guard body's (quick_body::kGuard) whose other statement is one such
  // expression and nothing else: where that expression's code begins, so
  // that a call from C++ whose guard is not taken works it out in place
  // too (body_value_in_place); 0 for any other body (or one whose code
  // is too long to say where).
  uint16_t guard_rest = 0;
  // The block is statements that each are a guard (`if a/1 <> b/1 [return
  // a/1 < b/1]`, a conditional of one block that returns, the condition
  // and the returned value such expressions) or an assignment as in an
  // assigning body, at least one a guard, then one such expression or the
  // return of one: as a function's body called from C++, its value is
  // worked out alike, the first guard taken answering with its return's
  // value (body_value_in_place).
  bool guarded_body = false;
  // Which of those forms the body has (in_place_form), worked out from the
  // flags above and the first statement's instruction.
  uint8_t in_place_form = in_place_form::kNone;
  // A paren's tries at its value in place that found none, in a row
  // (paren_value_in_place): a paren of another shape, or whose call no
  // leaf answers (`(find-next s)`), is not tried again past kParenMisses.
  mutable uint8_t paren_misses = 0;
  // The serial of the plan this one was taken over from (plan_copies.cpp),
  // 0 for a plan compiled: a plan of a freed copy taken over again from the
  // same plan holds that plan's instructions already, but for the cells
  // its renaming writes.
  uint64_t copied_from = 0;
  std::vector<Op> code;
  std::vector<CallSite> calls;  // changed as the plan runs
  std::vector<OperatorShape> operators;
  std::vector<RefinedCall> refined;
  std::vector<RefinedFrame> refined_frames;
  std::vector<MethodPath> methods;
  // The word cells of the instructions and the snapshot bound to contexts
  // other than the global and the local one, listed the first time the
  // block is bound again (plan_rebinding.cpp). Both vectors are complete
  // once the plan is made, so the cells stay where they are listed.
  std::vector<Cell*> rebound;
  bool rebound_listed = false;
  std::vector<Cover> covers;    // the first is the block's own
  std::vector<Cell> snapshot;
  // The block's own expressions: the index each starts at, and where its
  // kStatement lies in the code (for one expression run alone:
  // run_expression).
  std::vector<uint32_t> statement_indexes;
  std::vector<uint32_t> statement_code;
  std::vector<Step> steps;  // the kComputed expressions'
  std::vector<SwitchKeys> switches;  // kSwitchEnd's keys
  std::vector<SwitchKey> switch_keys;
};

// Reads the switches below from the environment (KEL_PLANS, KEL_PLAN_DUMP,
// KEL_PLAN_CHECK) and sets up the table.
void init();

// Forgets what call sites learnt of the callees called last (plan_runner.cpp),
// at a collection's sweep.
void forget_learnt_callees();

namespace detail {
// KEL_PLANS=off: no block gets a plan; everything runs the general way.
extern bool disabled;
// KEL_PLAN_DUMP=on: every plan is listed (dump) on the standard error as
// it is compiled.
extern bool dumping;
void print_dump(const Plan* plan);
// KEL_PLAN_CHECK=on: every plan about to run compares its snapshot with
// its cells, and a plan that stands by the epoch while its cells differ
// (a writer that did not call memory::note_change) stops the process
// with a message instead of running the old code.
extern bool checking;
void check_snapshot(const Plan* plan);
}  // namespace detail

// Called where a plan begins to run (a run, an expression, a loop's rest,
// a function's body entered): see detail::checking.
[[gnu::always_inline]] inline void check_before_running(const Plan* plan) {
  if (detail::checking) [[unlikely]] detail::check_snapshot(plan);
}

// A listing of a plan, one instruction a line with each field named for
// what it means to that instruction's code (plan_dump.cpp).
std::string dump(const Plan* plan);

namespace detail {
// The table of plans by node id (plan.cpp): 0, a tag below kLastTag, or a
// plan.
extern uintptr_t* table;
constexpr uintptr_t kLastTag = 3;
// Whether a plan found in the table still stands, when the epoch moved
// since it last did; what of() does when the table holds no plan that
// stands for the index (plan.cpp).
bool holds(Plan* plan);
const Plan* prepare(NodeId node, uint32_t index);
// A plan whose block's words were bound again, all from one context to
// another of the same layout, taken over by the new binding (plan_rebinding.cpp):
// whether it does and its snapshot holds again.
bool rebind(Plan* plan);
// The second half of rebind, for a move known to be all that changed in
// the plan's cells: the snapshot, instructions and method paths follow
// the words from `from` to `to`; false (nothing changed) when either is
// the global context or the plan's local one.
bool move_words(Plan* plan, NodeId from, NodeId to);
// A standing plan, under way, one of whose steps ended elsewhere than it
// was compiled to end (a path whose head a function's body sets before it
// calls its method, `p: find-product item ... p/in-stock? qty`, compiled
// when the head held none): after it did so in a second run, the block is
// compiled again from the values its words hold now, as the run goes on.
// The old plan is kept, no longer the block's, until its block is freed,
// since runs of it under way still read their records' instructions; the
// epoch moves, so that they leave it at their next look. Nothing is done
// once the block was compiled kMaxRemakes times.
void remake_for_values(const Plan* plan);
}  // namespace detail

// The plan of a block run from index, when it has one that stands (or is
// due one, which is then compiled); null when the interpreter is to run
// the block from its cells.
[[gnu::always_inline]] inline const Plan* of(NodeId node, uint32_t index) {
  const uintptr_t held = detail::table[node];
  if (held > detail::kLastTag) [[likely]] {
    Plan* plan = reinterpret_cast<Plan*>(held);
    if (plan->start == index && (plan->epoch == memory::code_epoch || detail::holds(plan))) [[likely]] {
      check_before_running(plan);
      return plan;
    }
  }
  return detail::prepare(node, index);
}

// The plan of a block run from index when it has one that stands; never
// makes one (a block's first runs go through of()).
[[gnu::always_inline]] inline const Plan* standing_plan(NodeId node, uint32_t index) {
  const uintptr_t held = detail::table[node];
  if (held <= detail::kLastTag) return nullptr;
  Plan* plan = reinterpret_cast<Plan*>(held);
  if (plan->start == index && (plan->epoch == memory::code_epoch || detail::holds(plan))) {
    check_before_running(plan);
    return plan;
  }
  return nullptr;
}

// paren_value_in_place's first look, inline in its callers: a paren of
// no shape it works out, or whose call no leaf answers, is learnt so by
// its plan after a few tries, and a call to learn that again cost it more
// than the look.
constexpr uint8_t kParenMisses = 8;
[[gnu::always_inline]] inline bool may_be_value_paren(const Cell& paren) {
  const uintptr_t held = detail::table[paren.data2];
  return held > detail::kLastTag && reinterpret_cast<const Plan*>(held)->paren_misses < kParenMisses;
}

// Whether the plan of the serial given still stands for the node's block:
// the block is unchanged since it was made. A plan that stands is brought
// up to the current epoch. The plan itself is not read unless the table
// still names it (it may be gone).
bool stands(NodeId node, uint64_t serial);

// Runs a plan in the frame given, as the interpreter runs a block's
// expressions: each into first, the frame's code index following them.
void run(const Plan* plan, const Cell& block, stack::Frame* frame, Cell* first);

// run for a block that is the whole body of the function whose frame is
// frame (its return target), run from C++ (a function called the general
// way, or by a native): a return or exit leaving that function from the
// body's own constructs ends the run at once, its value in first and no
// exit pending, as the body's end would.
void run_function_body(const Plan* plan, const Cell& body, stack::Frame* frame, Cell* first);

// The value of a function's body worked out from its frame's cells alone,
// before any frame opens, for a call from C++ with values (a comparator, a
// callback): plan is the body's, standing, compiled for the function's own
// context; cells are the arguments, refinements and locals as the frame
// would hold them, laid out above the stack top. Answered for a quick body
// that decides on a value read or worked out in place and for a value body
// (Plan::quick_body, Plan::value_body), whose reads can neither raise nor
// run code, so nothing would see the frame; kNotShortcut otherwise, having
// changed nothing (the caller then opens the frame and runs the body). The
// caller sees to what would be seen: nothing traced, room to spare on both
// stacks, nothing due at the body's first statement.
Cell body_value_in_place(const Plan* plan, Cell* cells);

// The value of a paren a native evaluates for its value alone (a parse
// guard `if (not done)`, `if (n < 3)`, or an action), worked out in place
// when the paren's plan stands and is one expression quick_value works out
// (a simple value, an expression in registers, a path, a pick, a call a
// leaf answers, an any or all: the shapes of a value body), reading the
// words of the function that runs now from its frame's cells: nothing it
// reads can raise or run code, so no frame is opened and nothing would see
// one. Only for user code run from user code, nothing traced, room to
// spare on both stacks and nothing due at the paren's safe point (a
// collection, a console interrupt). kNotShortcut otherwise, having changed
// nothing: the caller evaluates the paren.
Cell paren_value_in_place(const Cell& paren);

// The plan of a loop's body when the loop can hand its iterations to it
// (finish_loop): it stands, the body is the kind of code (library or user)
// that runs now, nothing is traced, and repeat's counter word is stored in
// place. Null otherwise.
const Plan* loop_plan(const Cell& body, const Cell* counter_word);

// One expression of a block, from index (where one of its expressions
// begins), run from the block's plan in the frame given, its value into
// first, as the interpreter's eval_expression would: answers true, with
// *after the index after it, when the plan ran it (an exit may then be
// pending); false, having done nothing, when the block has no plan that
// stands or none of its expressions begins there. The block's runs are
// counted at its first expression.
bool run_expression(const Cell& block, uint32_t index, stack::Frame* frame, Cell* first, uint32_t* after);

// One expression of a block, from index (where one of its expressions
// begins), worked out from the block's plan with nothing run: an
// expression its plan works out in registers (one with operators on
// integers, paths and picks read in place) or one plain value. Answers
// true with its value and *after the index after it; false, having done
// nothing, when it is not such an expression now (the caller then
// evaluates it). Nothing it reads can raise or run code, so nothing would
// see a frame it ran in. The block's runs are not counted (nor its plan
// made): a caller that finds no value here runs the expression, which
// counts them. The caller sees to tracing (whose events it gives none of).
bool quick_expression(const Cell& block, uint32_t index, Cell* value, uint32_t* after);

// The expressions of a block from index (where one begins, before its
// tail) run as reduce runs them one by one with eval_next: each in a frame
// of its own named by word, its value left on the stack above the one
// before, from values up; from the block's plan, in one run, when it has
// one that stands (else the first alone, the interpreter's way). Answers
// how many ran, *after the index after the last; they are all of the
// block's unless one ended elsewhere than compiled or the stacks ran short
// of room, and the caller goes on from there. An exit may be pending: the
// stacks are then the exit's. from_head: the caller ran the block's
// expressions before index (plain values) in the same run, which is then
// counted toward the block's plan here.
uint32_t run_expressions(const Cell& block, uint32_t index, const Cell& word, Cell* values, uint32_t* after,
                         bool from_head);

// repeat, loop, foreach, forall, until or forever (kind) run by a native whose
// body has a plan that stands (loop_plan): the native has opened its loop
// frame (frame, its first cell first) above its own frame, which holds its
// arguments, and ran the iterations before `iteration`; counter is the
// next iteration's value (repeat). foreach hands over before a step, its
// iterations the values a step takes; forall after a step that found a
// value (its starting series and word copy above its arguments), with no
// count; until and forever before a body's
// run, with no count. The plan runs the rest, the native's way, and closes the loop
// frame, its result the native's. Returns at once while an exit is pending.
void finish_loop(const Plan* body_plan, Loop kind, stack::Frame* frame, Cell* first, int32_t iterations,
                 int32_t iteration, uint32_t counter);

// while run by its native whose condition and body each have a plan that
// stands (loop_plan): the native has opened its loop frame (frame, its
// first cell first) above its own frame and ran the iterations before; the
// plans run the rest, the native's way, the next one from its condition,
// and close the loop frame, the native's result unset. Returns at once
// while an exit is pending.
void finish_while(const Plan* condition_plan, const Plan* body_plan, stack::Frame* frame, Cell* first);

namespace detail {
// Sets the step of each instruction of a plan's code (plan_runner.cpp),
// once all of them are made: the last work of compile.
void thread_code(std::vector<Op>& code);
}  // namespace detail

// Builds the plan of a block's cells from index (plan_compiler.cpp). The
// values of the block's words at this moment decide how it parses. False
// when its expressions nest too deep to plan: the block runs from its cells.
bool compile(NodeId node, uint32_t index, Plan* plan);

// The function context whose frame a plan compiled of the block now would
// read (Plan::local_context), 0 for none: the one most of the words of its
// cells and of the blocks in them, a few levels down, are bound to.
NodeId local_context_of(NodeId node);

// What the plans hold, for the statistics and the tests.
struct Usage {
  uint32_t plans;
  uint64_t instructions;
  uint64_t compiled;  // plans compiled since start-up
};
Usage usage();

}  // namespace kel::plan

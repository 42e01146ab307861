// Listings of plans (plan.h: dump), for reading what the compiler made of
// a block: one line per instruction, its index in the plan, its code, the
// cells it covers, its cell, and each field that the code gives a meaning,
// under that meaning's name (an instruction's fields serve different ends
// for different codes: the listing says which).
//
// Nothing here depends on addresses, on the run or on where a global word
// lies in the global context (the word is shown, not its slot): the same
// block compiled with the same values gives the same listing, which the tests keep as
// golden text (tests/unit/plan_test.cpp). KEL_PLAN_DUMP=on prints every
// plan as it is compiled, to the standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "evaluator/plan.h"
#include "runtime/actions.h"

namespace kel::plan {

namespace {

// Gives each instruction code the name the listing prints in its second column. A value outside
// the listed codes falls through to "?", so a stray code still yields a line instead of nothing.
const char* code_name(Code code) {
  switch (code) {
    case Code::kStatement: return "statement";
    case Code::kEmpty: return "empty";
    case Code::kBlockEnd: return "block-end";
    case Code::kParenBegin: return "paren-begin";
    case Code::kValue: return "value";
    case Code::kGlobal: return "global";
    case Code::kLocal: return "local";
    case Code::kWord: return "word";
    case Code::kGetWord: return "get-word";
    case Code::kLitWord: return "lit-word";
    case Code::kParen: return "paren";
    case Code::kGeneric: return "generic";
    case Code::kExpressionBegin: return "expression-begin";
    case Code::kQuick: return "quick";
    case Code::kComputed: return "computed";
    case Code::kOperator: return "operator";
    case Code::kOperatorBegin: return "operator-begin";
    case Code::kOperatorEnd: return "operator-end";
    case Code::kCheckNext: return "check-next";
    case Code::kExpressionEnd: return "expression-end";
    case Code::kCallBegin: return "call-begin";
    case Code::kArgument: return "argument";
    case Code::kCallEnd: return "call-end";
    case Code::kLoopBegin: return "loop-begin";
    case Code::kLoopEnd: return "loop-end";
    case Code::kQuickBranch: return "quick-branch";
    case Code::kCallBranch: return "call-branch";
    case Code::kQuickReturn: return "quick-return";
    case Code::kQuickCall: return "quick-call";
    case Code::kQuickParen: return "quick-paren";
    case Code::kQuickPath: return "quick-path";
    case Code::kQuickRefined: return "quick-refined";
    case Code::kQuickAssignment: return "quick-assignment";
    case Code::kSetBegin: return "set-begin";
    case Code::kSetEnd: return "set-end";
    case Code::kSetPathBegin: return "set-path-begin";
    case Code::kSetPathEnd: return "set-path-end";
    case Code::kRefinements: return "refinements";
    case Code::kRefinementArgument: return "refinement-argument";
    case Code::kQuickFieldStep: return "quick-field-step";
    case Code::kCaseBegin: return "case-begin";
    case Code::kCaseTest: return "case-test";
    case Code::kCaseEnd: return "case-end";
    case Code::kSwitchEnd: return "switch-end";
    case Code::kSwitchCase: return "switch-case";
    case Code::kQuickSwitch: return "quick-switch";
    case Code::kChoiceBegin: return "choice-begin";
    case Code::kChoiceNext: return "choice-next";
    case Code::kChoiceTest: return "choice-test";
    case Code::kChoiceEnd: return "choice-end";
    case Code::kLeave: return "leave";
  }
  return "?";
}

// Names how an instruction reaches its word. The looked-up, global, local, field and literal kinds
// appear after "word=" in the lines of the codes that carry one.
const char* access_name(Access access) {
  switch (access) {
    case Access::kLookup: return "looked-up";
    case Access::kGlobal: return "global";
    case Access::kLocal: return "local";
    case Access::kField: return "field";
    case Access::kLiteral: return "literal";
  }
  return "?";
}

// Names the arithmetic or comparison that an operator instruction carries fused into it. "none" is
// shown when the operator has no fused form.
const char* fused_name(Fused fused) {
  switch (fused) {
    case Fused::kNone: return "none";
    case Fused::kAdd: return "add";
    case Fused::kSubtract: return "subtract";
    case Fused::kMultiply: return "multiply";
    case Fused::kEqual: return "equal";
    case Fused::kNotEqual: return "not-equal";
    case Fused::kLesser: return "lesser";
    case Fused::kGreater: return "greater";
    case Fused::kLesserOrEqual: return "lesser-or-equal";
    case Fused::kGreaterOrEqual: return "greater-or-equal";
    case Fused::kRemainder: return "remainder";
    case Fused::kDivide: return "divide";
  }
  return "?";
}

// Names the kind of loop a loop-begin instruction starts. An unknown value prints "?".
const char* loop_name(Loop kind) {
  switch (kind) {
    case Loop::kRepeat: return "repeat";
    case Loop::kLoop: return "loop";
    case Loop::kForeach: return "foreach";
    case Loop::kForall: return "forall";
    case Loop::kWhile: return "while";
    case Loop::kUntil: return "until";
    case Loop::kForever: return "forever";
  }
  return "?";
}

// Takes a plain integer because operand kinds are packed two to a field: the caller passes one
// nibble, and the cast maps it back to an operand kind.
const char* operand_name(uint32_t kind) {
  switch (static_cast<Operand>(kind)) {
    case Operand::kOther: return "other";
    case Operand::kValue: return "value";
    case Operand::kGlobal: return "global";
    case Operand::kLocal: return "local";
    case Operand::kLiteral: return "literal";
  }
  return "?";
}

// Appends " name=value" with the number in decimal. Every numeric field in the listing goes
// through here, so the layout stays the same for all codes.
void field(std::string& line, const char* name, uint64_t value) {
  line += ' ';
  line += name;
  line += '=';
  line += std::to_string(value);
}

// Like field, but the value is already a name, such as an access or fused-operation name.
void word(std::string& line, const char* name, const char* value) {
  line += ' ';
  line += name;
  line += '=';
  line += value;
}

// Appends the bare name only when the condition holds. A flag that is clear leaves no trace, so a
// listing names only the flags that are set.
void flag(std::string& line, bool set, const char* name) {
  if (!set) return;
  line += ' ';
  line += name;
}

// An instruction index relative to the one at `at` (jumps are offsets).
void target(std::string& line, const char* name, size_t at, uint64_t offset) {
  // Jump fields hold offsets from the instruction itself, and the listing shows the absolute index
  // they reach so it can be matched with the left column: an instruction at 12 with jump 5 shows
  // after=17.
  field(line, name, at + offset);
}

// The fields of one instruction that its code gives a meaning, named.
void fields(std::string& line, const Op& op, size_t at) {
  // Each code prints only the fields its meaning uses. Codes that reach the default case print
  // none, and their line ends after the cell range.
  switch (op.code) {
    case Code::kParenBegin:
      target(line, "after", at, op.jump);
      break;
    case Code::kLocal:
      field(line, "slot", op.word_slot);
      break;
    case Code::kGeneric:
      flag(line, op.flags & code_flags::kNoInfix, "no-infix");
      break;
    case Code::kExpressionBegin:
      target(line, "after", at, op.jump);
      break;
    case Code::kComputed:
      target(line, "after", at, op.jump);
      field(line, "steps", op.quick.steps);
      break;
    case Code::kQuick:
      target(line, "after", at, op.jump);
      // The low four bits give the left operand's kind and the next four give the right's:
      // operands 0x21 prints left as kind 1 and right as kind 2.
      word(line, "left", operand_name(op.quick.operands & 0xF));
      word(line, "right", operand_name(op.quick.operands >> 4));
      flag(line, op.flags & code_flags::kOneOperator, "one-operator");
      break;
    case Code::kOperator:
      word(line, "word", access_name(op.access));
      word(line, "fused", fused_name(op.operation.fused));
      break;
    case Code::kOperatorBegin:
      target(line, "after", at, op.jump);
      word(line, "word", access_name(op.access));
      word(line, "fused", fused_name(op.operation.fused));
      // The shape is stored one higher so that zero means there is none. A stored 3 is listed as
      // shape=2, and a stored 0 prints nothing.
      if (op.operation.shape != 0) field(line, "shape", op.operation.shape - 1u);
      // One flag bit serves two cases, told apart by call_operand. When the bit is set, exactly
      // one of paren-operand or call-operand is listed; when it is clear, neither is.
      flag(line, (op.flags & code_flags::kParenOperand) && op.operation.call_operand == 0, "paren-operand");
      flag(line, (op.flags & code_flags::kParenOperand) && op.operation.call_operand != 0, "call-operand");
      break;
    case Code::kCheckNext:
      word(line, "word", access_name(op.access));
      // The slot is read only when the word is local. For the other access kinds the field is left
      // out, since it carries no slot there.
      if (op.access == Access::kLocal) field(line, "slot", op.word_slot);
      break;
    case Code::kCallBegin:
      field(line, "arity", op.call.arity);
      field(line, "site", op.call.site);
      word(line, "word", access_name(op.access));
      target(line, "after", at, op.jump);
      flag(line, op.flags & code_flags::kRefinedCall, "refined");
      break;
    case Code::kArgument:
      field(line, "position", op.argument.position);
      flag(line, op.flags & code_flags::kBranchesFollow, "branches-follow");
      break;
    case Code::kRefinementArgument:
      field(line, "position", op.argument.position);
      field(line, "entry", op.argument.entry);
      break;
    case Code::kCallEnd:
      // A zero branch offset means that branch is absent. Only a nonzero one is turned into an
      // absolute index.
      if (op.call_end.first_branch != 0) target(line, "first-branch", at, op.call_end.first_branch);
      if (op.call_end.second_branch != 0) target(line, "second-branch", at, op.call_end.second_branch);
      target(line, "after", at, op.jump);
      flag(line, op.flags & code_flags::kLibraryCallee, "library-callee");
      break;
    case Code::kLoopBegin:
      word(line, "loop", loop_name(op.loop.kind));
      word(line, "word", access_name(op.access));
      flag(line, op.loop.at_once != 0, "at-once");
      break;
    case Code::kLoopEnd:
      // A zero body offset is left out, so only loop ends that point back at a body show one.
      if (op.loop.body != 0) target(line, "body", at, op.loop.body);
      target(line, "after", at, op.jump);
      break;
    case Code::kQuickBranch:
    // Both branch codes share one layout: after, the call-end and value offsets, then the flag
    // bits of op.flags, followed by those of the separate frameless mask, each tested on its own.
    case Code::kCallBranch:
      target(line, "after", at, op.jump);
      target(line, "call-end", at, op.quick_branch.call_end);
      target(line, "first-value", at, op.quick_branch.first_value);
      if (op.quick_branch.second_value != 0) target(line, "second-value", at, op.quick_branch.second_value);
      flag(line, op.flags & code_flags::kFirstNotSole, "first-not-sole");
      flag(line, op.flags & code_flags::kSecondNotSole, "second-not-sole");
      flag(line, op.flags & code_flags::kNoWordAfter, "no-word-after");
      flag(line, op.flags & code_flags::kFirstSimple, "first-simple");
      flag(line, op.flags & code_flags::kSecondSimple, "second-simple");
      flag(line, op.flags & code_flags::kGlobalAfter, "global-after");
      flag(line, op.quick_branch.frameless & kFirstReturns, "first-returns");
      flag(line, op.quick_branch.frameless & kSecondReturns, "second-returns");
      flag(line, op.quick_branch.frameless & kFirstAssigns, "first-assigns");
      flag(line, op.quick_branch.frameless & kSecondAssigns, "second-assigns");
      flag(line, op.quick_branch.frameless & kFirstSetsPaths, "first-sets-paths");
      flag(line, op.quick_branch.frameless & kSecondSetsPaths, "second-sets-paths");
      flag(line, op.quick_branch.frameless & kFirstValue, "first-in-place");
      flag(line, op.quick_branch.frameless & kSecondValue, "second-in-place");
      flag(line, op.quick_branch.frameless & kFirstLeaf, "first-leaf");
      flag(line, op.quick_branch.frameless & kSecondLeaf, "second-leaf");
      flag(line, op.quick_branch.frameless & kFirstDecided, "first-decided");
      flag(line, op.quick_branch.frameless & kSecondDecided, "second-decided");
      flag(line, op.quick_branch.frameless & kFirstCalls, "first-calls");
      flag(line, op.quick_branch.frameless & kSecondCalls, "second-calls");
      flag(line, op.quick_branch.frameless & kFirstBreaks, "first-breaks");
      flag(line, op.quick_branch.frameless & kSecondBreaks, "second-breaks");
      break;
    case Code::kQuickReturn:
      target(line, "after", at, op.jump);
      break;
    case Code::kCaseBegin:
      word(line, "word", access_name(op.access));
      target(line, "after", at, op.jump);
      flag(line, op.flags & code_flags::kNoWordAfter, "no-word-after");
      flag(line, op.flags & code_flags::kCaseInPlace, "in-place");
      break;
    case Code::kCaseTest:
      // Here the jump reaches the case's code rather than the end of the construct, so it is
      // listed as "code" and not "after".
      target(line, "code", at, op.jump);
      flag(line, op.case_test.in_place != 0, "in-place");
      flag(line, op.case_test.assigns != 0, "assigns");
      break;
    case Code::kSwitchCase:
      target(line, "code", at, op.jump);
      // The shape holds a single value, so at most one of literal, in-place or assigns prints. Any
      // other shape prints none.
      flag(line, op.switch_case.shape == kLiteralBlock, "literal");
      flag(line, op.switch_case.shape == kValueBlock, "in-place");
      flag(line, op.switch_case.shape == kAssignBlock, "assigns");
      break;
    case Code::kQuickSwitch:
      target(line, "after", at, op.jump);
      // A quick switch reuses the quick-branch layout: call_end holds the offset of its
      // switch-end, and first_value holds the offset of its first case.
      target(line, "switch-end", at, op.quick_branch.call_end);
      target(line, "cases", at, op.quick_branch.first_value);
      flag(line, op.flags & code_flags::kNoWordAfter, "no-word-after");
      flag(line, op.flags & code_flags::kGlobalAfter, "global-after");
      // "opens" requires frameless to equal kSwitchOpens exactly, not just to contain those bits.
      flag(line, op.quick_branch.frameless == kSwitchOpens, "opens");
      break;
    case Code::kChoiceBegin:
      word(line, "word", access_name(op.access));
      target(line, "after", at, op.jump);
      flag(line, op.choice.all != 0, "all");
      flag(line, op.choice.word_after != 0, "word-after");
      flag(line, op.choice.in_place != 0, "in-place");
      break;
    case Code::kChoiceNext:
      target(line, "test", at, op.jump);
      flag(line, op.choice.in_place != 0, "in-place");
      break;
    case Code::kSwitchEnd:
      // The table is placed directly after the switch-end instruction, so its index is always at +
      // 1.
      target(line, "table", at, 1);
      field(line, "cases", op.select.count);
      // Keys are stored one higher, as shape is above: zero means no keys, and a stored 4 is
      // listed as keys=3.
      if (op.select.keys != 0) field(line, "keys", op.select.keys - 1u);
      target(line, "after", at, op.jump);
      break;
    case Code::kQuickCall:
      // The loop below lists arity arguments for a plain call. For a refined call it keeps going
      // while the next offset is nonzero, never past kMaxQuickArguments: with arity 2, refined,
      // and offsets 3, 5, 8, 0, it lists three arguments.
      target(line, "after", at, op.jump);
      // (With refinements, their arguments follow the plain ones.)
      for (uint32_t i = 0; i < kMaxQuickArguments &&
                           (i < op.quick_call.arity ||
                            ((op.flags & code_flags::kRefinedCall) && op.quick_call.arguments[i] != 0));
           ++i)
        target(line, "argument", at, op.quick_call.arguments[i]);
      flag(line, op.flags & code_flags::kEnters, "enters");
      flag(line, op.flags & code_flags::kPicks, "picks");
      flag(line, op.flags & code_flags::kRefinedCall, "refined");
      // pokes applies only to an unrefined, non-picking call of three arguments, and rejoins only
      // to one of one argument. Elsewhere these fields are not read, whatever they hold.
      flag(line, !(op.flags & (code_flags::kPicks | code_flags::kRefinedCall)) && op.quick_call.arity == 3 &&
                     op.quick_call.pokes,
           "pokes");
      flag(line, !(op.flags & (code_flags::kPicks | code_flags::kRefinedCall)) && op.quick_call.arity == 1 &&
                     op.quick_call.rejoins,
           "rejoins");
      // The breaks field means something only with no arguments: 1 lists "breaks", 2 lists
      // "continues", and any other value lists neither.
      flag(line, op.quick_call.arity == 0 && op.quick_call.breaks == 1, "breaks");
      flag(line, op.quick_call.arity == 0 && op.quick_call.breaks == 2, "continues");
      break;
    case Code::kQuickParen:
      target(line, "after", at, op.jump);
      break;
    case Code::kQuickRefined:
      target(line, "after", at, op.jump);
      // Unlike a quick call, a quick-refined instruction lists just its arity arguments, capped at
      // kMaxQuickArguments, with no scan for further nonzero offsets.
      for (uint32_t i = 0; i < op.quick_call.arity && i < kMaxQuickArguments; ++i)
        target(line, "argument", at, op.quick_call.arguments[i]);
      break;
    case Code::kQuickPath:
      field(line, "elements", op.quick_path.elements);
      // The paren count is shown only when the path holds at least one paren.
      if (op.quick_path.parens != 0) field(line, "parens", op.quick_path.parens);
      target(line, "after", at, op.jump);
      break;
    case Code::kQuickAssignment:
      target(line, "after", at, op.jump);
      word(line, "word", access_name(op.access));
      flag(line, op.flags & code_flags::kSteps, "steps");
      break;
    case Code::kSetBegin:
      target(line, "after", at, op.jump);
      word(line, "word", access_name(op.access));
      if (op.access == Access::kLocal) field(line, "slot", op.word_slot);
      break;
    case Code::kSetPathBegin:
      target(line, "after", at, op.jump);
      flag(line, op.set_path.in_place != 0, "in-place");
      // The key count of an in-place set-path is shown only when nonzero.
      if (op.set_path.keys != 0) field(line, "keys", op.set_path.keys);
      break;
    case Code::kQuickFieldStep:
      target(line, "after", at, op.jump);
      break;
    default:
      break;
  }
}

// The codes whose cell the listing shows (the others' cell is the
// construct's word or block, which the lines around show).
bool shows_cell(Code code) {
  // A true result adds the molded cell after the range. Words, values, operators, calls, loops,
  // sets and paths qualify; the rest print no cell.
  switch (code) {
    case Code::kValue:
    case Code::kGlobal:
    case Code::kLocal:
    case Code::kWord:
    case Code::kGetWord:
    case Code::kLitWord:
    case Code::kOperator:
    case Code::kOperatorBegin:
    case Code::kCheckNext:
    case Code::kCallBegin:
    case Code::kLoopBegin:
    case Code::kSetBegin:
    case Code::kSetPathBegin:
    case Code::kQuickPath:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Builds one header line describing the whole plan, then one line per instruction in order, each
// ending in a newline. The result depends only on the plan's contents.
std::string dump(const Plan* plan) {
  // The start is kept zero-based and shown from one. Statement and call-site counts drop the
  // plural "s" only when exactly one.
  std::string out = "plan from " + std::to_string(plan->start + 1) + ": " +
                    std::to_string(plan->statements) + " statement" + (plan->statements == 1 ? "" : "s") + ", " +
                    std::to_string(plan->code.size()) + " instructions, " + std::to_string(plan->calls.size()) +
                    " call site" + (plan->calls.size() == 1 ? "" : "s");
  if (plan->local_context != 0) out += ", reads its function's frame";
  if (plan->quick_body & quick_body::kQuickBody) {
    out += ", quick body";
    if (plan->quick_body & quick_body::kFirstInPlace) out += " (first in place)";
    if (plan->quick_body & quick_body::kSecondInPlace) out += " (second in place)";
    if (plan->quick_body & quick_body::kFirstComputed) out += " (first worked out)";
    if (plan->quick_body & quick_body::kSecondComputed) out += " (second worked out)";
    if (plan->quick_body & quick_body::kFirstOpens) out += " (first opens)";
    if (plan->quick_body & quick_body::kSecondOpens) out += " (second opens)";
    if (plan->quick_body & quick_body::kOpensAssigns) out += " (opens assignments)";
    if (plan->quick_body & quick_body::kGuard) out += " (guard)";
  }
  if (plan->value_body) out += ", value body";
  if (plan->return_body) out += ", return body";
  if (plan->assign_body) out += ", assigning body";
  // Zero means there is no guard rest, so the clause appears only when a value is set.
  if (plan->guard_rest) out += ", guard rest at " + std::to_string(plan->guard_rest);
  if (plan->guarded_body) out += ", guarded body";
  out += '\n';
  // A quick path's or in-place set-path's words after its head: each shows
  // the field it was found at in the object compiled with, where it is
  // looked for first.
  size_t path_keys_from = 0;
  size_t path_keys_end = 0;
  // The window [path_keys_from, path_keys_end) starts empty at 0..0. It is reset each time a quick
  // path or in-place set-path is met, and it stays in force until the next one replaces it.
  for (size_t at = 0; at < plan->code.size(); ++at) {
    const Op& op = plan->code[at];
    if (op.code == Code::kQuickPath) {
      // The key words start two after the path instruction, past its head, and stop one before its
      // jump target: at 10 with jump 6, instructions 12 to 14 qualify.
      path_keys_from = at + 2;
      path_keys_end = at + op.jump - 1;
    } else if (op.code == Code::kSetPathBegin && op.set_path.in_place) {
      // For an in-place set-path, the window runs from two after to one plus keys after: at 20
      // with keys 3, instructions 22 and 23 qualify.
      path_keys_from = at + 2;
      path_keys_end = at + 1 + op.set_path.keys;
    }
    char head[64];
    // The index is right-aligned in four columns and the code name padded to sixteen. A longer
    // name just pushes the rest of the line over, and the buffer holds either with room to spare.
    std::snprintf(head, sizeof head, "%4zu  %-16s", at, code_name(op.code));
    std::string line = head;
    // Block ends, empty statements and leaves cover no cells, so they get no range. Indexes are
    // zero-based and shown from one, with end shown as is: index 4 and end 7 print "@5..7", and a
    // single cell prints just "@5".
    if (op.code != Code::kBlockEnd && op.code != Code::kEmpty && op.code != Code::kLeave) {
      line += " @" + std::to_string(op.index + 1);
      if (op.end > op.index + 1) line += ".." + std::to_string(op.end);
    }
    if (shows_cell(op.code)) line += "  " + actions::mold_to_string(op.cell, false);
    fields(line, op, at);
    // A field number is added only for word values inside a path window that were found at a
    // field. kNoField means the word was not found, and nothing is shown.
    if (at >= path_keys_from && at < path_keys_end && op.code == Code::kValue && op.cell.is(TYPE_WORD) &&
        op.word_slot != kNoField)
      field(line, "field", op.word_slot);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

namespace detail {
// Starts false.
bool dumping = false;

void print_dump(const Plan* plan) {
  const std::string text = dump(plan);
  // The text is written as raw bytes with fwrite rather than through a format string, so any '%'
  // in a molded cell is printed as it is.
  std::fwrite(text.data(), 1, text.size(), stderr);
}
}  // namespace detail

}  // namespace kel::plan

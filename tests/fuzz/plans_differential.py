#!/usr/bin/env python3
"""Random Kel programs run plainly and traced: both must read the same.

A block that runs a third time is compiled into a plan; a traced
evaluation never uses plans. So every program here runs twice, once in
each mode, in separate kel processes, and the two transcripts must match
line for line. The programs are small but mix what plans must get right:
functions (recursive too), conditionals, loops with break, continue and
return, parens, operators on integers that overflow into floats, reduce,
any and all, code that rewrites the block it runs in or redefines the
function it is in, words that change from values to functions, collections
in the middle of it all, and errors whose near and where are compared.

Each program runs four times on the same block in its mode (its plan is
made on the third), after a prelude that resets every variable it uses.
A line per program holds the molded log and result of each run; an error
is compared by its type, id, arguments, near and where (its stack is the
one field allowed to differ), except that a stack overflow is compared by
its id alone: the tracer's own calls take frames, so the stack runs out
elsewhere when traced.

Usage:
  plans_differential.py KEL [--seed N] [--programs N] [--seconds S]
With --seconds it keeps drawing batches (new seeds) until the time is up.
Exit status 0 when every transcript matched; a mismatch prints the
program and both lines. A program that runs out of processor time in both
modes is skipped, not failed (it tells nothing of plans): it is printed
with the path of a script that runs it alone, and the batch goes on.

The generator keeps the work of a program bounded: the log must not grow
by appending itself, which a recursion repeats at every level (see
gives_log).
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import hang_limits  # noqa: E402

VARIABLES = ["a", "b", "c"]
FUNCTIONS = {"f": 1, "g": 1, "h": 2, "q": 1}  # each one's arguments
OPERATORS = ["+", "-", "*", "<", ">", "=", "<>", "<=", ">="]


def gives_log(statement: str) -> bool:
    """Whether a function's last statement may give the log itself (an
    append to it, a conditional or loop whose last one is, or do code, whose
    first code is one). Such a function's value, appended to the log at
    every level of a recursion, doubles the log until the run times out: its
    body then ends in a value of its own."""
    return "log" in statement or "do code" in statement


class Generator:
    """Draws one program's source from a seeded random source."""

    def __init__(self, rng: random.Random):
        self.rng = rng
        self.depth = 0
        self.while_counters = 0
        self.in_function = False

    def chance(self, p: float) -> bool:
        return self.rng.random() < p

    def integer(self) -> str:
        r = self.rng.random()
        if r < 0.05:
            return str(self.rng.choice([2147483647, -2147483648, 1073741824]))
        if r < 0.1:
            return str(-self.rng.randint(1, 5))
        return str(self.rng.randint(0, 6))

    def simple(self) -> str:
        r = self.rng.random()
        if r < 0.4:
            return self.integer()
        if r < 0.85:
            return self.rng.choice(VARIABLES)
        if r < 0.9 and (self.in_function or self.chance(0.1)):
            return "x"  # a function's argument (unset outside one: an error)
        return self.rng.choice(["(length? blk)", "(first blk)", "(last blk)", "none", "true", "blk/2", ":a",
                                "(2 + z)" if self.in_function else "'z"])

    def expression(self) -> str:
        if self.depth > 3:
            return self.simple()
        self.depth += 1
        try:
            r = self.rng.random()
            if r < 0.3:
                return self.simple()
            if r < 0.55:
                text = self.simple()
                for _ in range(self.rng.randint(1, 2)):
                    # An operand that is a paren of one call: its body may
                    # decide before the operator's frame opens.
                    operand = f"({self.call()})" if self.chance(0.15) else self.simple()
                    text += f" {self.rng.choice(OPERATORS)} {operand}"
                return text
            if r < 0.65:
                return f"({self.expression()})"
            if r < 0.75:
                return self.call()
            if r < 0.8:
                return f"either {self.condition()} [{self.expression()}] [{self.expression()}]"
            if r < 0.85:
                word = self.rng.choice(["reduce", "any", "all"])
                return f"{word} [{self.expression()} {self.expression()}]"
            if r < 0.9:
                return f"pick blk {self.simple()}"
            if r < 0.95:
                return f"do [{self.expression()}]"
            return f"if {self.condition()} [{self.expression()}]"
        finally:
            self.depth -= 1

    def condition(self) -> str:
        return f"{self.simple()} {self.rng.choice(['<', '>', '=', '<>'])} {self.simple()}"

    def block(self, count: int, in_loop: bool, in_function: bool) -> str:
        return " ".join(self.statements(count, in_loop, in_function))

    def statements(self, count: int, in_loop: bool, in_function: bool) -> list:
        return [self.statement(in_loop, in_function) for _ in range(count)]

    def statement(self, in_loop: bool, in_function: bool) -> str:
        if self.depth > 3:
            return f"append log {self.simple()}"
        self.depth += 1
        try:
            r = self.rng.random()
            if r < 0.2:
                return f"{self.rng.choice(VARIABLES)}: {self.expression()}"
            if r < 0.35:
                return f"append log {self.expression()}"
            if r < 0.42:
                inner = self.block(self.rng.randint(1, 3), in_loop, in_function)
                return f"if {self.condition()} [{inner}]"
            if r < 0.48:
                first = self.block(self.rng.randint(1, 2), in_loop, in_function)
                second = self.block(self.rng.randint(1, 2), in_loop, in_function)
                return f"either {self.condition()} [{first}] [{second}]"
            if r < 0.55:
                inner = self.block(self.rng.randint(1, 3), True, in_function)
                if self.chance(0.5):
                    return f"loop {self.rng.choice([0, 1, 2, 3, 4, 4, 5])} [{inner}]"
                return f"repeat i {self.rng.choice([0, 1, 2, 3, 4, 4, 5])} [append log i {inner}]"
            if r < 0.58:
                self.while_counters += 1
                counter = f"w{self.while_counters}"
                inner = self.block(self.rng.randint(1, 2), True, in_function)
                # add, not +: the programs rebind operators.
                return f"{counter}: 0 while [{counter} < {self.rng.randint(0, 3)}] [{counter}: add {counter} 1 {inner}]"
            if r < 0.63:
                return self.define_function()
            if r < 0.66 and in_loop:
                return self.rng.choice(["break", "continue", f"if {self.condition()} [break]",
                                        f"if {self.condition()} [continue]"])
            if r < 0.69 and in_function:
                return self.rng.choice([f"return {self.expression()}", "exit",
                                        f"if {self.condition()} [return {self.simple()}]"])
            if r < 0.74:
                return self.self_modification()
            if r < 0.77:
                return self.rebinding()
            if r < 0.79:
                return "(recycle ())"  # what it freed is no value to compare
            if r < 0.82:
                return self.rng.choice(["1 / 0", "add \"x\" 1", "zz", "first []", "blk/9",
                                        "x: 1 / 0", f"{self.rng.choice(VARIABLES)} / 0"])
            if r < 0.86:
                return f"append/only log caught [{self.block(self.rng.randint(1, 2), in_loop, in_function)}]"
            if r < 0.88:
                return f"do code"
            if r < 0.9:
                inner = self.block(self.rng.randint(1, 2), True, in_function)
                return self.rng.choice([
                    f"foreach v copy blk [append log v {inner}]",
                    f"w: copy blk forall w [append log w/1 {inner}]",
                    f"append log catch [{inner} throw {self.simple()}]",
                    # (The branch ends in a value of its own: ending in an
                    # append, it would give the log itself, and appending the
                    # log to itself at every round doubles it until the run
                    # times out.)
                    f"append log switch {self.simple()} [1 [{inner} 0] 2 [{self.expression()}]]",
                ])
            if r < 0.94:
                return f"blk/{self.rng.randint(1, 3)}: {self.expression()}"
            return f"append log {self.call()}"
        finally:
            self.depth -= 1

    def call(self) -> str:
        name = self.rng.choice(list(FUNCTIONS))
        return " ".join([name] + [self.expression() for _ in range(FUNCTIONS[name])])

    def define_function(self) -> str:
        name = self.rng.choice(list(FUNCTIONS))
        outer = self.in_function
        self.in_function = True
        statements = self.statements(self.rng.randint(1, 3), False, True)
        body = " ".join(statements)
        if self.chance(0.7):
            body += " " + self.expression()
        elif gives_log(statements[-1]):
            body += " 0"
        self.in_function = outer
        arguments = "x" if FUNCTIONS[name] == 1 else "x y"
        if self.chance(0.3):
            # A body that is one conditional on its arguments: it may decide
            # at once on a plain branch, or open its frame into the other.
            self.in_function = True
            condition = (f"x {self.rng.choice(['<', '>', '='])} {self.integer()}" if self.chance(0.6)
                         else self.condition())
            statements = self.statements(self.rng.randint(1, 2), False, True)
            if gives_log(statements[-1]):
                statements.append("0")
            body = f"either {condition} [{self.simple()}] [{' '.join(statements)}]"
            self.in_function = outer
            return f"{name}: func [{arguments}] [{body}]"
        return f"{name}: func [{arguments} /local z] [z: {self.integer()} {body}]"

    def self_modification(self) -> str:
        target = self.rng.choice(["code", "blk", "body-of :f"])
        r = self.rng.random()
        if target == "body-of :f":
            # A function redefined, possibly while it runs.
            return f"f: func [x] [{self.expression()}]"
        # blk grows only while short: a loop over a copy of blk that adds to
        # blk at every value doubles it, and nested in other loops that runs
        # until the time runs out.
        if r < 0.3:
            if target == "blk":
                return f"if-native 40 > length? blk [append blk [{self.simple()}]]"
            # Code that runs itself would recurse until the stack ran out.
            statement = self.statement(False, False).replace('do code', 'do blk')
            # A statement that gives the log ends in a value of its own: code
            # cut down to its first word (clear next code leaves [append])
            # would take it, and the next, as its arguments and append the
            # log to itself at every do code, doubling it at every level of
            # a recursion until memory ran out.
            if gives_log(statement):
                statement += " 0"
            return f"append code [{statement}]"
        if r < 0.5:
            return f"clear next {target}"
        if r < 0.7:
            return f"poke {target} 1 {self.simple()}"
        if r < 0.85:
            if target == "blk":
                return f"if-native 40 > length? blk [insert blk [{self.simple()}]]"
            return f"insert {target} [{self.simple()}]"
        return f"remove {target}"

    def rebinding(self) -> str:
        if self.chance(0.3):
            # An operator or a conditional rebound (reset puts them back).
            return self.rng.choice([
                "set '+ make op! :subtract", "set '+ :plus-op", "set '< make op! :greater?",
                "set '< :less-op", "set '* make op! :add", "set 'if :unless", "set 'if :if-native",
                "set 'either func [c t f] [do f]", "set 'either :either-native",
            ])
        word = self.rng.choice(VARIABLES + ["blk"])
        return self.rng.choice([
            f"{word}: func [] [{self.simple()}]",  # a value's word now calls
            f"{word}: :add",                          # now a native taking two
            f"{word}: {self.integer()}",
            f"set '{word} {self.simple()}",
        ])

    def program(self) -> str:
        self.while_counters = 0
        return self.block(self.rng.randint(2, 7), False, False)


# What every program relies on: the names the prelude keeps for what the
# programs rebind, the summary of a result, caught, and reset.
SETUP = """Kel []
; The programs rebind if, either and some operators: the prelude's own
; functions use the natives by other names.
plus-op: :+  less-op: :<  if-native: :if  either-native: :either
silent: func [event code offset value ref frame] []
summary: func [r [any-type!]] [
    if-native unset? get/any 'r [return "unset"]
    either-native error? :r [
        ; A tracer's own calls take frames: where the stack runs out differs.
        if-native r/id = 'stack-overflow [return [error stack-overflow]]
        reduce ['error r/type r/id :r/arg1 :r/arg2 :r/arg3 :r/near :r/where]
    ][
        :r
    ]
]
; A try whose code ran out of stack passes the error on: code that went on
; after it would run out again, each time, at depths that differ when traced.
caught: func [code [block!] /local r] [
    set/any 'r try code
    if-native all [error? get/any 'r r/id = 'stack-overflow] [do :r]
    summary get/any 'r
]
traced: (first system/options/args) = "traced"
reset: does [
    a: 1 b: 2 c: 3 blk: copy [1 2 3] log: copy [] unset 'x
    code: copy [append log 7]
    f: func [x] [x + 1] g: func [x] [f x] h: func [x y] [reduce [x y]]
    ; A body that decides at once, called from an operator's operand.
    q: func [x] [either x < 1 [x] [x + (q x - 2)]]
    set '+ :plus-op set '< :less-op set '* make op! :multiply set 'if :if-native set 'either :either-native
]
"""

# What runs each program four times and prints what it read.
RUN_PROGRAM = """run-program: func [number source /local prog lines r] [
    print ["@@" number]
    prog: load source
    lines: copy []
    reset
    loop 4 [
        log: copy []
        set/any 'r either-native traced [try [do/trace prog :silent]] [try [do prog]]
        ; What ran before the stack ran out depends on where it ran out.
        if-native all [error? get/any 'r r/id = 'stack-overflow] [append lines 'stack-overflow break]
        append/only lines reduce [log summary get/any 'r]
    ]
    print mold/all lines
]
"""

PRELUDE = SETUP + RUN_PROGRAM


def script(programs, first: int = 0):
    parts = [PRELUDE]
    for number, source in enumerate(programs, first):
        parts.append(f"run-program {number} {kel_string(source)}\n")
    parts.append('print "done"\n')
    return "".join(parts)


def kel_string(text: str) -> str:
    return "{" + text.replace("^", "^^").replace("{", "^{").replace("}", "^}") + "}"


def run(kel: str, path: str, mode: str):
    """The transcript of one mode: what each program printed, in order
    (the last entry says how the run ended), and whether a time limit
    ended it (in the last entry's program)."""
    hung = False
    try:
        done = hang_limits.run([kel, path, mode], capture_output=True, text=True)
        lines, ending = done.stdout.splitlines(), ""
        if done.returncode != 0:
            ending = f"*** exit status {done.returncode}: {done.stderr.strip()[-300:]}"
    except hang_limits.Hung as limit:
        output = limit.output or ""
        if isinstance(output, bytes):  # what the wall clock's stop caught is bytes
            output = output.decode(errors="replace")
        lines, ending, hung = output.splitlines(), f"*** {limit}", True
    outputs = []
    for line in lines:
        if line.startswith("@@ "):
            outputs.append("")
        elif outputs:
            outputs[-1] += line + "\n"
    if lines[-1:] != ["done"]:
        # The program under way when the run ended is the last one begun.
        if not outputs:
            outputs.append("")
        outputs[-1] += ending or "*** ended early"
    return outputs, hung


def keep_reproducer(seed: int, number: int, program: str) -> str:
    """Writes a script that runs one program alone (give it the mode,
    plain or traced, after its path) where it outlives this run; answers
    its path."""
    handle, path = tempfile.mkstemp(prefix=f"plans-differential-{seed}-{number}-", suffix=".kel")
    with os.fdopen(handle, "w") as out:
        out.write(script([program], number))
    return path


def check_batch(kel: str, seed: int, count: int, skipped=None) -> bool:
    """Runs a batch plainly and traced. A program that runs out of time in
    both modes is no difference between them (its work, not the plans, is
    to blame): it is reported with a reproducer, added to skipped, and the
    batch goes on from the program after it."""
    rng = random.Random(seed)
    programs = [Generator(rng).program() for _ in range(count)]
    first = 0
    while first < count:
        rest = programs[first:]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "programs.kel")
            with open(path, "w") as out:
                out.write(script(rest, first))
            plain, plain_hung = run(kel, path, "plain")
            traced, traced_hung = run(kel, path, "traced")
        if plain == traced and len(plain) == len(rest):
            return True
        last = len(plain) - 1
        if plain_hung and traced_hung and len(traced) == len(plain) and plain[:last] == traced[:last]:
            number = first + last
            print(f"seed {seed}, program {number}: out of time plainly and traced, skipped:")
            print(programs[number])
            print(f"reproducer: {keep_reproducer(seed, number, programs[number])} plain|traced")
            if skipped is not None:
                skipped.append((seed, number))
            first = number + 1
            continue
        for i in range(max(len(plain), len(traced))):
            one = plain[i] if i < len(plain) else "(nothing)"
            other = traced[i] if i < len(traced) else "(nothing)"
            if one != other or one.startswith("***") or i >= len(rest):
                print(f"seed {seed}, program {first + i}:")
                print(rest[i] if i < len(rest) else "(after the programs)")
                print(f"plain:  {one}")
                print(f"traced: {other}")
                break
        return False
    return True


def run_batches(check, seed: int, seconds: float) -> int:
    """Checks batches of programs (check(seed) answers whether one passed)
    from seed on, a new seed each, until one fails or, once one passed, the
    seconds are up. Answers how many passed; 0 when one failed."""
    deadline = time.monotonic() + seconds
    batches = 0
    while True:
        if not check(seed):
            return 0
        batches += 1
        if time.monotonic() >= deadline:
            return batches
        seed += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kel")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--programs", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=0)
    options = parser.parse_args()
    skipped = []
    batches = run_batches(lambda seed: check_batch(options.kel, seed, options.programs, skipped), options.seed,
                          options.seconds)
    if batches == 0:
        return 1
    print(f"{batches * options.programs - len(skipped)} programs read the same plainly and traced"
          + (f", {len(skipped)} skipped (out of time in both modes)" if skipped else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

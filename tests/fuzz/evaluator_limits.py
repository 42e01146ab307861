#!/usr/bin/env python3
"""Random Kel programs run at the ends of the evaluation stacks.

Running out of room on the value stack or the frame stack must always be
the language's stack-overflow error: never a write past either stack, a
crash, or stacks left unsound. So every program of the differential run's
generator (plans_differential.py), with constructs added that take much
room at once (nested parens, do, try and loops, wide calls and apply,
reduce and compose of big blocks, deep recursion, sort comparators,
change handlers, parse rules), is run again and again below a recursion
that leaves it less and less room: a few cells or frames, then none.

Each run starts from a recursion as deep as an empty program can go
(measured before and after each program), less k levels for k = -4, -3
...; the cells (locals of the last call) and frames (parens around the
program) added under it vary from run to run, so that the program meets
the end of either stack at every point of its work. Each depth is run
plainly and under a tracer that does nothing (the general path, where
plans stand aside), until the program has run through without
overflowing three times or k has gone far enough. The fillers' levels
take cells and frames in different proportions, so that either stack is
the one that runs out.

After every run the value stack must hold what it held before and the
cells just below the program what they held, and after every program the
filler must still reach the depth it reached before (a frame's room not
given back shows there). Run against a sanitizer build (make
fuzz-evaluator), a write past either stack is reported at once.

Usage:
  evaluator_limits.py KEL [--seed N] [--programs N] [--seconds S]
With --seconds it keeps drawing batches (new seeds) until the time is up.
Exit status 0 when every run ended soundly; otherwise the program, how
the process ended and the script that shows it are printed.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plans_differential import SETUP, Generator, kel_string, run_batches  # noqa: E402

# The constructs that take much room at once, each drawn this often in
# place of a plain expression or statement.
LIMIT_SHARE = 0.12
BIG_COUNTS = [1, 2, 7, 40, 300, 2000]


class LimitGenerator(Generator):
    """The differential run's programs, with constructs that fill the
    stacks quickly mixed in."""

    def count(self) -> int:
        return self.rng.choice(BIG_COUNTS)

    def nested(self, opening: str, closing: str, inner: str) -> str:
        n = self.count()
        return opening * n + inner + closing * n

    def items(self, n: int) -> str:
        # Mostly plain values (pushed at once), now and then an expression.
        return " ".join(self.expression() if self.chance(0.05) else self.simple() for _ in range(n))

    def expression(self) -> str:
        if self.depth <= 3 and self.chance(LIMIT_SHARE):
            self.depth += 1
            try:
                return self.limit_expression()
            finally:
                self.depth -= 1
        return super().expression()

    def statement(self, in_loop: bool, in_function: bool) -> str:
        if self.depth <= 3 and self.chance(LIMIT_SHARE):
            self.depth += 1
            try:
                return self.limit_statement(in_loop, in_function)
            finally:
                self.depth -= 1
        return super().statement(in_loop, in_function)

    def limit_expression(self) -> str:
        r = self.rng.random()
        if r < 0.12:
            return self.nested("(", ")", self.expression())
        if r < 0.24:
            return f"reduce [{self.items(self.count())}]"
        if r < 0.32:
            items = " ".join(f"({self.expression()})" if self.chance(0.5) else self.simple()
                             for _ in range(min(self.count(), 300)))
            return f"compose [{items}]"
        if r < 0.38:
            return "compose/deep " + self.nested("[", "]", f"[({self.expression()}) x]")
        if r < 0.46:
            return "wide " + " ".join(self.expression() for _ in range(16))
        if r < 0.52:
            return f"apply :wide [{self.items(16)}]"
        if r < 0.6:
            return f"rec {self.rng.choice([3, 50, 1000, 100000])}"
        if r < 0.66:
            return self.nested("do [", "]", self.expression())
        if r < 0.7:
            return self.nested("try [", "]", self.expression())
        if r < 0.76:
            return f"sort/compare copy [3 1 2 5] func [p r] [({self.expression()}) p < r]"
        if r < 0.82:
            return f"watched/v: {self.expression()}"
        if r < 0.88:
            return (f"parse [1 2 [3 [4]]] [some [integer! (append log {self.expression()}) | "
                    f"into [some [integer! | into [integer!]]]]]")
        if r < 0.92:
            return "parse " + self.nested("[", "]", "1") + " " + self.nested("[into ", "]", "[integer!]")
        if r < 0.96:
            return f"make object! [p: {self.expression()} r: {self.expression()}]"
        return f"case [{self.condition()} [{self.expression()}] true [{self.expression()}]]"

    def limit_statement(self, in_loop: bool, in_function: bool) -> str:
        r = self.rng.random()
        if r < 0.3:
            return self.nested("loop 1 [", "]", self.statement(True, in_function))
        if r < 0.5:
            return self.nested("if true [", "]", self.statement(in_loop, in_function))
        if r < 0.7:
            return f"append log {self.limit_expression()}"
        if r < 0.85:
            return f"foreach v [1 2] [{self.statement(True, in_function)}]"
        return f"{self.rng.choice(['a', 'b', 'c'])}: {self.limit_expression()}"


# The harness. Fillers are recursions whose levels take a few frames and
# 0, 4 or 12 more cells each (their locals); the last level runs `leaf`,
# which adds 0 to 15 cells (the locals of one of the pads) and 0 to 3
# frames (parens: each holds a frame's room) and runs the program, plainly
# or traced. The pad's cells, the nearest below the program, must hold
# what they held before it ran (its locals none, its argument the one
# given), however the program ended. What the programs rebind (either,
# if, +, <, *) the harness uses by its own names.
HARNESS = SETUP + """
wide: func [a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15 a16] [reduce [a1 a16]]
rec: func [n] [either n > 0 [1 + rec n - 1] [0]]
watched: make object! [
    v: 0
    on-change*: func [word old new] [append log reduce [word :new]]
]
program: []
traced: false
given-nest: 0
run-mode: does [either-native traced [do/trace program :silent] [do program]]
nests: [[run-mode] [(run-mode)] [((run-mode))] [(((run-mode)))]]
""" + "".join(
    f"pad-{k}: func [nest /local r{''.join(f' w{i}' for i in range(1, k))}] [\n"
    f"    set/any 'r try [do pick nests add nest 1]\n"
    f"    if-native any [nest <> given-nest{''.join(f' :w{i}' for i in range(1, k))}] [\n"
    f"        print [\"UNSOUND the cells below the program\" nest given-nest]\n"
    f"    ]\n"
    f"    either-native error? get/any 'r [do :r] [get/any 'r]\n"
    f"]\n"
    for k in range(1, 17)
) + "pads: reduce [" + " ".join(f":pad-{k}" for k in range(1, 17)) + "]\n" + """
leaf: func [pad nest] [given-nest: nest pads/(add pad 1) nest]
fill-0: func [levels pad nest] [either-native levels > 0 [fill-0 subtract levels 1 pad nest] [leaf pad nest]]
fill-4: func [levels pad nest /local l1 l2 l3 l4] [
    either-native levels > 0 [fill-4 subtract levels 1 pad nest] [leaf pad nest]
]
fill-12: func [levels pad nest /local l1 l2 l3 l4 l5 l6 l7 l8 l9 l10 l11 l12] [
    either-native levels > 0 [fill-12 subtract levels 1 pad nest] [leaf pad nest]
]
fills: reduce [:fill-0 :fill-4 :fill-12]

; One run: overflow, error or done. The value stack must hold after it
; what it held before.
run-at: func [fill levels pad nest /local r base after] [
    reset
    base: stack-size?
    set/any 'r try [fill levels pad nest]
    after: stack-size?
    if-native base <> after [print ["UNSOUND value stack" base after levels pad nest traced]]
    either-native error? get/any 'r [either-native r/id = 'stack-overflow ['overflow] ['error]] ['done]
]

; The most levels a filler reaches with the empty program.
deepest: func [fill /local low high middle] [
    program: [] traced: false
    low: 0 high: 20000
    while [lesser? low high] [
        middle: to integer! divide add add low high 1 2
        either-native 'overflow = run-at :fill middle 0 0 [high: subtract middle 1] [low: middle]
    ]
    low
]

sweep: func [number source /local which fill depth k clean runs overflows outcome pad nest] [
    print ["@@" number]
    which: add 1 mod number 3
    fill: pick fills which
    depth: deepest :fill
    ; The calibration ran a little deeper in the stacks than the runs do:
    ; the runs start a few levels past its depth.
    k: -4 clean: 0 runs: 0 overflows: 0
    while [all [lesser? k 40 lesser? clean 3]] [
        pad: mod add multiply k 7 number 16
        nest: mod add multiply k 3 number 4
        outcome: none
        foreach mode [plain traced] [
            program: load source
            traced: mode = 'traced
            outcome: run-at :fill subtract depth k pad nest
            runs: add runs 1
            if-native outcome = 'overflow [overflows: add overflows 1]
        ]
        clean: either-native outcome = 'overflow [0] [add clean 1]
        k: add k 1
    ]
    ; Room taken and not given back shows as a shallower reach.
    if-native depth <> deepest :fill [print ["UNSOUND filler" which "no longer reaches" depth]]
    print [runs "runs" overflows "overflowed"]
]
"""


def script(numbered):
    """The harness and a sweep of each (number, source) given: a program's
    number chooses its filler and paddings."""
    parts = [HARNESS]
    for number, source in numbered:
        parts.append(f"sweep {number} {kel_string(source)}\n")
    parts.append('print "done"\n')
    return "".join(parts)


def report_of(stderr: str) -> str:
    """What a sanitizer or the runtime reported: from the first report line on."""
    lines = stderr.strip().splitlines()
    for i, line in enumerate(lines):
        if "ERROR:" in line or "runtime error" in line or line.startswith("***"):
            return "\n".join(lines[i:i + 40])
    return "\n".join(lines[-40:])


def check_batch(kel: str, seed: int, count: int, keep: str) -> bool:
    rng = random.Random(seed)
    programs = [LimitGenerator(rng).program() for _ in range(count)]
    text = script(enumerate(programs))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "limits.kel")
        with open(path, "w") as out:
            out.write(text)
        try:
            done = subprocess.run([kel, path], capture_output=True, text=True, timeout=1800)
            stdout, stderr, status = done.stdout, done.stderr, done.returncode
        except subprocess.TimeoutExpired as timeout:
            stdout = (timeout.stdout or b"").decode(errors="replace")
            stderr = (timeout.stderr or b"").decode(errors="replace")
            status = "timed out"
    lines = stdout.splitlines()
    unsound = [line for line in lines if line.startswith("UNSOUND")]
    if status == 0 and lines[-1:] == ["done"] and not unsound and not stderr.strip():
        return True
    started = [line for line in lines if line.startswith("@@ ")]
    number = int(started[-1][3:]) if started else None
    print(f"seed {seed}, program {number} (exit status {status}):")
    if number is not None:
        program = programs[number]
        print(program if len(program) <= 2000 else program[:2000] + f" ... ({len(program)} characters)")
        if unsound:
            print("\n".join(unsound[:5]))
    print(report_of(stderr))
    if keep:
        # The script with that program alone, to run again.
        with open(keep, "w") as out:
            out.write(script([(number, programs[number])]) if number is not None else text)
        print(f"kept as {keep}")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kel")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--programs", type=int, default=40)
    parser.add_argument("--seconds", type=float, default=0)
    parser.add_argument("--keep", default="", help="where to write the script of a failing program")
    options = parser.parse_args()
    batches = run_batches(lambda seed: check_batch(options.kel, seed, options.programs, options.keep),
                          options.seed, options.seconds)
    if batches == 0:
        return 1
    print(f"{batches * options.programs} programs ran soundly at the stacks' ends")
    return 0


if __name__ == "__main__":
    sys.exit(main())

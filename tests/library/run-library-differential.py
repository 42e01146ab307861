#!/usr/bin/env python3
"""rejoin, split, replace, pad, mod, modulo (and the // operator made from it) and
the profiler's counts through their compiled bodies against their Kel bodies
(KEL_COMPILED_BODIES=off), on random texts with delimiters and patterns of
every kind (strings, characters, bitsets, texts in other cases, non-ASCII
text, file! and url! series, patterns that are numbers or words, values
that are not text) and on integers up to the 32-bit limits and floats. Both
runs must print the same thing byte for byte (results and raised errors
alike), and each compiled body must take at least its share of the calls
itself (the run with KEL_COMPILED_BODIES=report names every hand-over): a
body that gave everything to its Kel body would pass the comparison alone.

usage: run-library-differential.py KEL WORK_DIRECTORY [ROUNDS]
"""
import os
import random
import subprocess
import sys
from pathlib import Path

SEED = 20261213
HANDED_OVER = "compiled body handed over: "
# The least share of its calls each body must take itself here. mod and
# modulo hand over every pair that is not two integers (a third of them
# here) and the integer pairs whose steps leave 32 bits; replace hands over
# block series, rules, function values and values that are blocks (half of
# its calls here); pad hands over words, blocks, objects and functions
# (over a quarter of its values here) and lengths whose subtraction leaves
# 32 bits.
LEAST_TAKEN = {"rejoin": 0.95, "split": 0.95, "replace": 0.4, "pad": 0.6, "mod": 0.3, "modulo": 0.3}
# pad's values: texts (the same text padded twice in a row shows the first
# pad changed it), values formed first, and values whose form is Kel's.
PAD_VALUES = ["t", "next t", "tail t", "to file! t", "12", "-7", "2.5", "'w", "#\"c\"", "none", "1.2.3", "$1",
              "[1 2]", "make object! [a: 1]", "func [] [1]"]
# Lengths at the 32-bit limits below (the subtraction overflows) and above
# zero short of the ones whose fill would take gigabytes.
PAD_LENGTHS = [0, 1, 100, 4000, -1, -1000000, -2147483647, -2147483648]

PIECES = ["a", "b", "A", "B", "ab", "AB", "x", " ", ",", ", ", ";", "é", "É", "日本", "😀", "\t", "\n", "--", "-",
          "aa", "Ab", "1", "22", "^"]
DELIMITERS = ['","', '" "', '", "', '"a"', '"A"', '"ab"', '"--"', '""', '"é"', '"É"', '"日"', '"😀"', "#\",\"",
              "#\"a\"", "#\"A\"", "#\" \"", "#\"é\"", "#\"^/\"", 'charset ",;"', 'charset "aA"',
              'charset [#"0" - #"9"]', 'complement charset "ab"', 'next ",,"', 'tail ","']
PATTERNS = DELIMITERS[:-6] + ["1", "22", "'a", "'ab", "<a>", "1.5", "#\"x\"", "%a", "[a]", "charset \"ab\""]
VALUES = ['"X"', '""', '"yy"', '"É"', "#\"z\"", "1", "'w", "<t>", "2.5", "[1 2]", "does [\"f\"]", "%f"]
SERIES_KINDS = ["", "to file! ", "to url! ", "to tag! ", "next ", "tail "]
INTEGERS = [0, 1, -1, 2, -2, 3, -3, 7, -7, 10, 1000000, -1000000, 2147483647, -2147483648, 2147483646,
            -2147483647, 1073741824, -1073741824, 65536, 46341]
# rejoin's blocks: values, words, expressions (with side effects, errors
# and exits among them) and values that join by forming or by append.
REJOIN_ITEMS = ['"a"', '""', '"é"', '"😀"', "1", "2.5", '#"c"', "x", "'w", "<t>", "%f", "#{01}", "[1 2]", "none",
                "1 + 2", "x * 3", "(n: n + 1)", "(print n 1)", "1 / 0", "undefined-of-rejoin", "next \"ab\"",
                "make object! [a: 1]", "func [] [1]", "if n > 3 [break]", "2x3", "1.2.3", "10:00", "$1"]
NUMBERS = ["5.5", "-7.5", "2.5", "0.0", "1e17", "3.0", "$3", "#\"a\"", "10:00", "3:00", "7x5", "1.2.3"]


def kel_string(text):
    out = ['"']
    for character in text:
        code = ord(character)
        if character in '"^':
            out.append("^" + character)
        elif code < 32 or code > 126:
            out.append("^(%X)" % code)
        else:
            out.append(character)
    out.append('"')
    return "".join(out)


def random_text(rng):
    return kel_string("".join(rng.choice(PIECES) for _ in range(rng.randint(0, 12))))


def program(rng, rounds):
    lines = ['Kel [title: "library differential"]',
             "show: func [label value] [print [label mold/all :value]]"]
    for _ in range(rounds):
        text = rng.choice(SERIES_KINDS) + random_text(rng)
        lines.append(f"show \"split\" try [split {text} {rng.choice(DELIMITERS)}]")
    for _ in range(rounds):
        text = rng.choice(SERIES_KINDS[:4]) + random_text(rng)
        refinement = rng.choice(["", "/all", "/case", "/all/case", "/deep", "/all/deep"])
        pattern = rng.choice(PATTERNS)
        value = rng.choice(VALUES)
        lines.append(f"show \"replace\" try [replace{refinement} {text} {pattern} {value}]")
    for _ in range(rounds // 4):
        block = "[" + " ".join(rng.choice(["1", "2", "'a", '"a"', "[1]"]) for _ in range(rng.randint(0, 6))) + "]"
        lines.append(f"show \"replace\" try [replace/all {block} {rng.choice(['1', quote_a(), '[1]'])} 'x]")
    lines.append("x: 7 n: 0")
    for _ in range(rounds):
        block = " ".join(rng.choice(REJOIN_ITEMS) for _ in range(rng.randint(0, 6)))
        lines.append(f"show \"rejoin\" try [r: 'broke loop 1 [r: rejoin [{block}]] r]")
    lines.append("show \"n\" n")
    pairs = []
    for _ in range(rounds):
        a = rng.choice(INTEGERS) if rng.random() < 0.5 else rng.randint(-100000, 100000)
        b = rng.choice(INTEGERS) if rng.random() < 0.5 else rng.randint(-1000, 1000)
        if rng.random() < 0.3:
            a, b = rng.choice(NUMBERS + [str(a)]), rng.choice(NUMBERS + [str(b)])
        lines.append(f"show \"mod\" try [mod {a} {b}]")
        lines.append(f"show \"modulo\" try [modulo {a} {b}]")
        lines.append(f"show \"//\" try [{a} // {b}]")
        pairs.append(f"{a} {b}")
    # The same pairs again from a function's body run over and over, where
    # the calls are answered by the routines' leaves with no frame: each
    # line is one call of mod, modulo and // alike.
    lines.append("in-plan: func [a b] [reduce [try [mod a b] try [modulo a b] try [a // b]]]")
    lines.append(f"foreach [a b] [{' '.join(pairs)}] [show \"mod modulo // in a plan\" in-plan a b]")
    for _ in range(rounds):
        value = rng.choice(PAD_VALUES)
        n = rng.choice(PAD_LENGTHS) if rng.random() < 0.2 else rng.randint(-3, 16)
        refinement = rng.choice(["", "/left", "/with", "/left/with"])
        fill = rng.choice(['#"*"', '#"0"', '#"é"', '#"😀"', '#" "']) if "with" in refinement else ""
        lines.append(f"t: {random_text(rng)}")
        lines.append(f"show \"pad\" try [p: pad{refinement} {value} {n} {fill} reduce [p t]]")
    # The profiler's counts (its times vary from run to run).
    lines += [
        "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]]",
        "walk: func [b] [foreach x b [if block? x [walk x]]]",
        "profile [fib 12 walk [[1 [2 [3]]] [4]] do reduce [func [] [1]] loop 3 [attempt [1 / 0]]]",
        "counts: copy [] foreach [name count time] system/tools/profiling [repend counts [name count]]",
        "show \"profile\" sort/skip counts 2",
        "show \"fun-stk\" system/tools/fun-stk",
    ]
    return "\n".join(lines) + "\n"


def quote_a():
    return "'a"


def main():
    kel, work = sys.argv[1], Path(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    work.mkdir(parents=True, exist_ok=True)
    rng = random.Random(SEED)
    source = work / "differential.kel"
    source.write_text(program(rng, rounds), encoding="utf-8")
    outputs = {}
    hand_overs = []
    for mode in ("report", "off"):
        environment = dict(os.environ, KEL_COMPILED_BODIES=mode, HOME=str(work))
        run = subprocess.run([kel, str(source)], capture_output=True, env=environment, timeout=600)
        if run.returncode != 0:
            print(f"kel (compiled bodies {mode}) ended with {run.returncode}:\n"
                  + run.stdout.decode(errors="replace")[-2000:] + run.stderr.decode(errors="replace")[-2000:])
            return 1
        # The report's lines end with the times, which vary.
        outputs[mode] = [line.rsplit("|", 1)[0] if line.startswith("#") else line
                         for line in run.stdout.decode("utf-8", errors="replace").splitlines()]
        if mode == "report":
            hand_overs = [line[len(HANDED_OVER):] for line in run.stderr.decode(errors="replace").splitlines()
                          if line.startswith(HANDED_OVER)]
    compiled, kel_body = outputs["report"], outputs["off"]
    if len(compiled) < rounds:
        print(f"too little output: {len(compiled)} lines")
        return 1
    for number, (line, expected) in enumerate(zip(compiled, kel_body), 1):
        if line != expected:
            print(f"line {number} differs:\n  compiled: {line[:600]}\n  Kel body: {expected[:600]}")
            return 1
    if len(compiled) != len(kel_body):
        print(f"line counts differ: {len(compiled)} and {len(kel_body)}")
        return 1
    calls = {name: sum(1 for line in compiled if line.startswith(name + " ")) for name in LEAST_TAKEN}
    # // is modulo's op: its calls are modulo's.
    calls["modulo"] += sum(1 for line in compiled if line.startswith("// "))
    # modulo calls mod's body in its own Kel body: a handed-over modulo call
    # makes a mod call of its own.
    calls["mod"] += hand_overs.count("modulo")
    # Each line of the planned calls is a call of both (// is modulo's).
    in_plan = sum(1 for line in compiled if line.startswith("mod modulo // in a plan "))
    calls["mod"] += in_plan
    calls["modulo"] += 2 * in_plan
    for name, least in LEAST_TAKEN.items():
        handed = hand_overs.count(name)
        print(f"{name}: {calls[name]} calls, {handed} handed to the Kel body")
        if calls[name] == 0 or calls[name] - handed < least * calls[name]:
            print(f"{name}: too many calls handed over")
            return 1
    profiled = hand_overs.count("system/tools/profiler")
    print(f"profiler: {profiled} events handed to the Kel body")
    if profiled != 0:
        return 1
    print(f"{len(compiled)} lines alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails on a function of Kel's that no program calls.

    check-dead-code.py --build BUILD_DIR [--allowed FILE] TARGET...

The functions looked at are those of namespace kel with external linkage
that the objects of the TARGETs (kel and every test program) define: the
code of each has a section of its own (the everyday build compiles with
-ffunction-sections). Each TARGET is linked again into a scratch folder
from the objects the build made, every kel-* archive linked whole, with the
linker told to drop every section that nothing reaches from main or a
static initialiser (--gc-sections). A function whose code no program keeps
is dead, with two exceptions:

- its name appears again in the file that defines it: the compiler may
  have inlined a call there and left no trace of it (a call from another
  file is always a real call, the everyday build not being optimised
  across files);
- only the programs built outside the build call it (bench/*.cpp,
  tests/fuzz/*.cpp): its name appears there.

The check lists the dead functions and exits 1, unless the allow-list
(scripts/dead-code-allowed.txt, one demangled name a line with its reason
after a '#') names them; a name there that is no longer dead fails the
check too, so that the list never grows stale.

Not looked at here: a function of a single file (static, or in an unnamed
namespace), which the compiler itself refuses when nothing calls it
(-Werror=unused-function); a function defined inline in a header, or a
template, which is compiled only where something uses it.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# The constructor and destructor variants the compiler emits for one
# written function (complete, base, allocating, deleting, unified).
STRUCTOR = re.compile(r"([CD])[0-5](?=E|I)")
# Suffixes GCC gives the parts and clones of a function: they are the
# function.
CLONE_SUFFIX = re.compile(r"\.(cold|part|isra|constprop|localalias)(\.\d+)*$")


def base_symbol(symbol):
    return STRUCTOR.sub(r"\g<1>0", CLONE_SUFFIX.sub("", symbol))


def link_command(build, target):
    """The command that links the target, and the folder to run it in."""
    if (build / "build.ninja").exists():
        commands = subprocess.run(["ninja", "-C", str(build), "-t", "commands", target], check=True,
                                  capture_output=True, text=True).stdout.splitlines()
        line = commands[-1]
        line = re.sub(r"^: && ", "", line)
        line = re.sub(r" && :$", "", line)
        return shlex.split(line), build
    for link in build.rglob(f"CMakeFiles/{target}.dir/link.txt"):
        return shlex.split(link.read_text().strip()), link.parent.parent.parent
    sys.exit(f"no link command found for {target} in {build}")


def relink(words, folder, target, scratch):
    """Links the target with every kel archive whole and unreached code
    dropped; returns the program's path."""
    output = scratch / target
    rewritten, seen = [], set()
    index = 0
    while index < len(words):
        word = words[index]
        if word == "-o":
            rewritten += ["-o", str(output)]
            index += 2
            continue
        name = os.path.basename(word)
        if name.startswith("libkel-") and name.endswith(".a"):
            if name not in seen:
                seen.add(name)
                rewritten += ["-Wl,--whole-archive", word, "-Wl,--no-whole-archive"]
        else:
            rewritten.append(word)
        index += 1
    rewritten.append("-Wl,--gc-sections")
    done = subprocess.run(rewritten, cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"linking {target} again failed:\n{done.stderr[-3000:]}")
    return output


def linked_objects(build, words, folder, sources_of):
    """The objects a link command puts in the program: those it names, and
    those of the kel archives it names (known from the compile commands by
    the target folder they are made in)."""
    objects = []
    for word in words:
        path = os.path.normpath(os.path.join(folder, word))
        name = os.path.basename(word)
        if word.endswith(".o"):
            objects.append(path)
        elif name.startswith("libkel-") and name.endswith(".a"):
            marker = f"/CMakeFiles/{name[3:-2]}.dir/"
            objects += [obj for obj in sources_of if marker in obj]
    return [obj for obj in objects if obj in sources_of]


def functions_defined(paths, global_only):
    """{path: the functions each file defines} (with global_only, those
    other files can call), read from the symbol tables, with one readelf
    for many files."""
    found = {path: set() for path in paths}
    paths = list(paths)
    for start in range(0, len(paths), 200):
        batch = paths[start:start + 200]
        listed = subprocess.run(["readelf", "--syms", "--wide", *batch], check=True, capture_output=True,
                                text=True).stdout
        current = batch[0]
        for line in listed.splitlines():
            if line.startswith("File: "):
                current = line[len("File: "):].strip()
                continue
            parts = line.split()
            # Num: Value Size Type Bind Vis Ndx Name
            if len(parts) < 8 or parts[3] not in ("FUNC", "IFUNC") or parts[6] == "UND":
                continue
            if global_only and parts[4] != "GLOBAL":
                continue
            found.setdefault(current, set()).add(parts[7])
    return found


def demangle(names):
    names = sorted(names)
    if not names:
        return {}
    done = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True, text=True, check=True)
    return dict(zip(names, done.stdout.splitlines()))


def read_allowed(path):
    allowed = {}
    if path.exists():
        for line in path.read_text().splitlines():
            name, _, reason = line.partition("#")
            if name.strip():
                allowed[name.strip()] = reason.strip()
    return allowed


def outside_build_sources():
    text = []
    for pattern in ("bench/*.cpp", "bench/*.h", "tests/fuzz/*.cpp", "tests/fuzz/*.h"):
        for path in ROOT.glob(pattern):
            text.append(path.read_text(errors="replace"))
    return "\n".join(text)


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def split_name(demangled):
    """The qualified name of a demangled function (without its arguments
    or qualifiers) and its last part, without template arguments:
    ("kel::a::foo", "foo") for "kel::a::foo(int) const"."""
    depth, end = 0, len(demangled)
    for index, char in enumerate(demangled):
        if char == "(" and depth == 0 and not demangled[:index].endswith("operator"):
            end = index
            break
        if char == "<":
            depth += 1
        elif char == ">":
            depth = max(0, depth - 1)
    qualified = demangled[:end]
    last = re.sub(r"\[abi:\w+\]", "", qualified)
    last = re.sub(r"<.*>$", "", last).rsplit("::", 1)[-1]
    return qualified, last


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--allowed", type=Path, default=ROOT / "scripts" / "dead-code-allowed.txt")
    parser.add_argument("targets", nargs="+")
    options = parser.parse_args()
    build = options.build.resolve()

    # Every object the build compiles, and the source it comes from.
    sources_of = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        output = entry.get("output") or words[words.index("-o") + 1]
        sources_of[os.path.normpath(os.path.join(entry["directory"], output))] = entry["file"]

    objects = set()
    kept = set()     # base symbols whose code some program keeps
    scratch = Path(tempfile.mkdtemp(prefix="kel-dead-code-"))
    try:
        for target in options.targets:
            words, folder = link_command(build, target)
            objects.update(linked_objects(build, words, folder, sources_of))
            program = relink(words, folder, target, scratch)
            for symbols in functions_defined([str(program)], global_only=False).values():
                kept |= {base_symbol(symbol) for symbol in symbols}
            program.unlink()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    defined = {}     # symbol: the source that defines it
    for obj, symbols in sorted(functions_defined(sorted(objects), global_only=True).items()):
        for symbol in symbols:
            defined.setdefault(symbol, sources_of[obj])

    unreached = {symbol: source for symbol, source in defined.items() if base_symbol(symbol) not in kept}
    readable = demangle(unreached)
    allowed = read_allowed(options.allowed)
    elsewhere = outside_build_sources()
    texts = {}
    dead, dead_allowed = set(), set()
    for symbol, source in unreached.items():
        shown = readable[symbol]
        qualified, last = split_name(shown)
        if not qualified.startswith("kel::") or "(anonymous namespace)" in qualified or "{lambda" in qualified:
            continue
        if source not in texts:
            texts[source] = without_comments(Path(source).read_text(errors="replace"))
        word = re.compile(r"\b" + re.escape(last) + r"\b")
        if len(word.findall(texts[source])) > 1 or word.search(elsewhere):
            continue
        if shown in allowed:
            dead_allowed.add(shown)
        else:
            dead.add(f"{shown} ({os.path.relpath(source, ROOT)})")
    stale = sorted(name for name in allowed if name not in dead_allowed)
    for name in sorted(dead):
        print(f"no program calls {name}")
    for name in stale:
        print(f"{options.allowed.name} names {name}, which is called or gone: take it out")
    print(f"{len(defined)} functions, {len(dead)} that no program calls, {len(stale)} stale allowances")
    return 1 if dead or stale else 0


if __name__ == "__main__":
    sys.exit(main())

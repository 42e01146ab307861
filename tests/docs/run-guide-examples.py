#!/usr/bin/env python3
"""Runs the examples of a Markdown guide through the real kel binary and
compares what kel prints with what the guide shows, so the guide cannot
drift from the system.

    run-guide-examples.py <kel-binary> <guide.md>

Every fenced block whose info string is `kel` is a console session:
a line that begins with ">> " is typed at the prompt (or with "debug> ",
at the debugger's), and so are the lines after it while a bracket, paren
or brace it opened is still open; every other line is what the console
prints. All the blocks of the guide run in
one kel session, in order (later examples use what earlier ones defined),
fed through a pipe, in a fresh temporary working directory and HOME. A
line that prints a marker is typed between blocks, so each block's output
is compared on its own. Trailing spaces are not compared.

The guide may use http://localhost:8000/ for a web server: the runner
serves the folder guide-site/ beside this script there (on a free port of
127.0.0.1, which replaces 8000 in every example).

A run time that differs from run to run is written <time> in the guide
(it stands for a time such as 0:00:00.0132).

Exit status 0 when every block printed what the guide shows; a mismatch
prints the block's line in the guide and a diff.
"""

import difflib
import functools
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

MARKER = "--- guide example {} ---"
PROMPTS = (">> ", "debug> ")
# Generous: a hang guard only (the whole guide runs in well under a second).
TIME_LIMIT_SECONDS = 300


TIME = re.compile(r"\d+:\d\d:\d\d(\.\d+)?")


def matches(expected, actual):
    """Whether a printed line is the guide's, where <time> stands for any time."""
    if "<time>" not in expected:
        return expected == actual
    pattern = TIME.pattern.join(re.escape(part) for part in expected.split("<time>"))
    return re.fullmatch(pattern, actual) is not None


class Block:
    def __init__(self, line):
        self.line = line      # where the block starts in the guide
        self.inputs = []      # lines typed, in order
        self.expected = []    # lines printed


def open_count(text):
    """How many brackets, parens and braces a line leaves open, skipping
    "strings", #"c" chars and ; comments."""
    depth = 0
    i = 0
    in_string = False
    while i < len(text):
        c = text[i]
        if in_string:
            if c == "^":
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c == ";":
            break
        elif c in "[({":
            depth += 1
        elif c in "])}":
            depth -= 1
        i += 1
    return depth


def read_blocks(guide):
    blocks = []
    block = None
    depth = 0
    for number, line in enumerate(guide.read_text(encoding="utf-8").split("\n"), 1):
        if block is None:
            if line.strip() == "```kel":
                block = Block(number)
                depth = 0
            continue
        if line.strip() == "```":
            if depth > 0:
                sys.exit(f"{guide}:{number}: an example's input is still open at the end of its block")
            blocks.append(block)
            block = None
            continue
        if depth > 0:
            block.inputs.append(line)
            depth += open_count(line)
        elif line.startswith(PROMPTS):
            typed = line.split(" ", 1)[1]
            block.inputs.append(typed)
            depth = open_count(typed)
        else:
            block.expected.append(line)
    return blocks


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


def serve(folder):
    handler = functools.partial(QuietHandler, directory=str(folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    kel, guide = sys.argv[1], Path(sys.argv[2])
    blocks = read_blocks(guide)
    site = Path(__file__).resolve().parent / "guide-site"
    server = serve(site)
    address = f"localhost:{server.server_address[1]}"

    def localise(text):
        return text.replace("localhost:8000", address)

    typed = []
    for index, block in enumerate(blocks):
        typed.append(f'print "{MARKER.format(index)}"')
        typed.extend(localise(line) for line in block.inputs)
    typed.append("quit")
    with tempfile.TemporaryDirectory() as work:
        home = Path(work) / "home"
        home.mkdir()
        environment = dict(os.environ, HOME=str(home))
        try:
            done = subprocess.run([kel], input="\n".join(typed) + "\n", capture_output=True, text=True,
                                  cwd=work, env=environment, timeout=TIME_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            sys.exit(f"kel still ran after {TIME_LIMIT_SECONDS} s")
    server.shutdown()

    printed = done.stdout.split("\n")
    outputs = {}
    current = None
    for line in printed:
        for index in range(len(blocks)):
            if line == MARKER.format(index):
                current = index
                outputs[current] = []
                break
        else:
            if current is not None:
                outputs[current].append(line)
    failures = 0
    for index, block in enumerate(blocks):
        expected = [localise(line).rstrip() for line in block.expected]
        actual = [line.rstrip() for line in outputs.get(index, [])]
        while actual and actual[-1] == "" and (not expected or expected[-1] != ""):
            actual.pop()
        if len(actual) != len(expected) or not all(map(matches, expected, actual)):
            failures += 1
            print(f"{guide}:{block.line}: the example prints otherwise")
            for line in difflib.unified_diff(expected, actual, "guide", "kel", lineterm=""):
                print("    " + line)
    print(f"{len(blocks)} examples, {failures} failed")
    if done.returncode != 0:
        print(f"kel ended with status {done.returncode}; standard error:\n{done.stderr}")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

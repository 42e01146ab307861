#!/usr/bin/env python3
"""Process-level file and output safety, run through the real kel binary:
what a transcript cannot arrange (a file size limit, a memory limit, a
reader that goes away, file names that are not UTF-8, an interrupt during
an HTTP transfer, libraries that cannot be used, and the console's full
`what` listing, which changes with every function added and is too long
to run under the collector's stress modes).

    run-process-tests.py <kel-binary> <folder of empty library stand-ins> [--sanitized]

Each case writes its script (and any files it needs) into a fresh
temporary folder, runs kel there with HOME set to another one and under
the limits of tests/support/hang_limits.py (which stop it only when it
hangs), and checks the output, the exit status and the files left behind.
A failing case prints what it expected and what it got; a summary line
ends the run, which exits 1 when any case fails. With --sanitized (a build
under AddressSanitizer) the memory limit cases are left out: the
sanitizer's allocator reports running out of memory itself, and so is the
case that measures a read's peak memory: the sanitizer keeps freed memory
in quarantine.
"""

import os
import resource
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
import hang_limits  # noqa: E402


def run_kel(kel, folder, source, limits=(), arguments=(), environment=()):
    """Runs a script in folder (with arguments, bytes or text) under the
    given resource limits and with the environment variables given; returns
    the completed process (output as bytes)."""
    script = folder / "script.kel"
    script.write_text(source, encoding="utf-8")
    with tempfile.TemporaryDirectory(prefix="kel-process-home-") as home:
        return hang_limits.run([kel, str(script), *arguments], limits=limits, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder,
                               env=dict(os.environ, HOME=home, **dict(environment)))


def expect(what, expected, actual):
    if expected != actual:
        return f"{what}:\n  expected: {expected!r}\n  actual:   {actual!r}"
    return None


def first_failure(*checks):
    for check in checks:
        if check is not None:
            return check
    return None


# --- A closed pipe ends the process ------------------------------------------------------------
# When standard output's reader has gone, kel ends quietly with status 141
# (128 + SIGPIPE), as Unix programs do; it used to print into the closed
# pipe forever.

def closed_pipe(kel, folder, printer):
    script = folder / "script.kel"
    script.write_text(f"Kel []\nforever [{printer}]\n", encoding="utf-8")
    with tempfile.TemporaryDirectory(prefix="kel-process-home-") as home:
        process = hang_limits.popen([kel, str(script)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=folder, env=dict(os.environ, HOME=home))
        first = process.stdout.readline()
        process.stdout.close()
        try:
            process.wait(hang_limits.wall_seconds(kel))
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return f"still printing {hang_limits.wall_seconds(kel)} s after its reader had gone"
        if hang_limits.ran_out_of_processor_time(process.returncode):
            return f"still printing after its reader had gone ({hang_limits.processor_limit_message(kel)})"
        errors = process.stderr.read()
        process.stderr.close()
    return first_failure(expect("first line", b"yes\n", first),
                         expect("exit status", 141, process.returncode),
                         expect("standard error", b"", errors))


def print_into_closed_pipe(kel, folder):
    return closed_pipe(kel, folder, 'print "yes"')


def write_stdout_into_closed_pipe(kel, folder):
    return closed_pipe(kel, folder, 'write-stdout "yes^/"')


# --- A failed write keeps the file it was to replace -----------------------------------------
# Under a file size limit a write fails part-way. A plain write of an
# existing file used to empty it first, losing the old content; now the
# new content goes to a file beside it and replaces it only when complete,
# and the error says the write failed (no-create), not that the file could
# not be opened. A new file goes the same way: a failed write used to leave
# a partial one behind, and now leaves none.

FILE_SIZE_LIMIT = 4096
BIG = "append/dup copy {} {x} 10000"


def failed_write_keeps_the_file(kel, folder):
    (folder / "data.txt").write_text("old content")
    os.chmod(folder / "data.txt", 0o640)
    os.symlink("data.txt", folder / "link.txt")
    completed = run_kel(kel, folder, f"""Kel []
foreach target [%data.txt %link.txt %new.txt][
    failure: try [write target {BIG}]
    print [failure/id failure/arg1]
]
failure: try [save %data.txt {BIG}]
print [failure/id failure/arg1]
""", limits=[(resource.RLIMIT_FSIZE, FILE_SIZE_LIMIT)])
    left = sorted(os.listdir(folder))
    return first_failure(
        expect("output", b"no-create data.txt\nno-create link.txt\nno-create new.txt\nno-create data.txt\n",
               completed.stdout),
        expect("exit status", 0, completed.returncode),
        expect("old content", "old content", (folder / "data.txt").read_text()),
        expect("permissions", 0o640, stat.S_IMODE(os.stat(folder / "data.txt").st_mode)),
        expect("link", True, os.path.islink(folder / "link.txt")),
        expect("files left", ["data.txt", "link.txt", "script.kel"], left))


# A new file, written beside its name and renamed into place, gets the
# permissions an open would give it (0666 less the umask); a link that
# leads nowhere yet is written through, making its target.
def replacing_write_keeps_permissions_and_links(kel, folder):
    (folder / "data.txt").write_text("old content")
    os.chmod(folder / "data.txt", 0o640)
    os.symlink("data.txt", folder / "link.txt")
    os.symlink("target.txt", folder / "dangling.txt")
    mask = os.umask(0o027)
    try:
        completed = run_kel(kel, folder, """Kel []
write %data.txt "second"
write %link.txt "third"
write %new.txt "new"
write %dangling.txt "through"
print read %data.txt
""")
    finally:
        os.umask(mask)
    left = sorted(os.listdir(folder))
    return first_failure(
        expect("output", b"third\n", completed.stdout),
        expect("permissions", 0o640, stat.S_IMODE(os.stat(folder / "data.txt").st_mode)),
        expect("new file's permissions", 0o640, stat.S_IMODE(os.stat(folder / "new.txt").st_mode)),
        expect("link", "data.txt", os.readlink(folder / "link.txt")),
        expect("dangling link", "target.txt", os.readlink(folder / "dangling.txt")),
        expect("through the link", "through", (folder / "target.txt").read_text()),
        expect("files left", ["dangling.txt", "data.txt", "link.txt", "new.txt", "script.kel", "target.txt"], left))


# Where no file can be made beside the target (a /proc file), the write
# goes in place; it used to fail with no-create.
def write_where_nothing_can_go_beside(kel, folder):
    completed = run_kel(kel, folder, """Kel []
write %/proc/self/comm "kelx"
prin read %/proc/self/comm
save %/proc/self/comm "kely"
prin read %/proc/self/comm
""")
    return first_failure(expect("output", b"kelx\n\"kely\"\n", completed.stdout),
                         expect("exit status", 0, completed.returncode))


# /append writes in place: what fits is written, and the error is the same.
def failed_append(kel, folder):
    (folder / "log.txt").write_text("start ")
    completed = run_kel(kel, folder, f"""Kel []
failure: try [write/append %log.txt {BIG}]
print [failure/id failure/arg1]
""", limits=[(resource.RLIMIT_FSIZE, FILE_SIZE_LIMIT)])
    content = (folder / "log.txt").read_text()
    return first_failure(
        expect("output", b"no-create log.txt\n", completed.stdout),
        expect("start kept", True, content.startswith("start x")),
        expect("size", FILE_SIZE_LIMIT, len(content)))


# --- Names that are not UTF-8 -------------------------------------------------------------------
# One such name used to make the whole folder unreadable; every entry is
# listed now, and read, rename and delete of the listed value reach the
# file of those bytes.

def names_that_are_not_utf8(kel, folder):
    names = folder / "names"
    names.mkdir()
    for name, content in [(b"bad\xffname", "bytes"), (b"caf\xc3\xa9", "valid"), (b"x%FF", "percent"),
                          (b"\xc0\xaf", "overlong")]:
        with open(os.path.join(os.fsencode(names), name), "w") as file:
            file.write(content)
    completed = run_kel(kel, folder, """Kel []
listed: read %names/
print mold listed
foreach name listed [print read rejoin [%names/ name]]
print rename rejoin [%names/ first listed] rejoin [%names/ first listed %-renamed]
print delete rejoin [%names/ last listed]
""")
    left = sorted(os.listdir(os.fsencode(names)))
    return first_failure(
        expect("output", '[%"bad^(DCFF)name" %café %"x%FF" %"^(DCC0)^(DCAF)"]\nbytes\nvalid\npercent\noverlong\n'
               'true\ntrue\n'.encode(), completed.stdout),
        expect("files left", [b"bad\xffname-renamed", b"caf\xc3\xa9", b"x%FF"], left))


# An argument that is not UTF-8 is escaped the same way (it used to stop
# the start-up with invalid-utf8), so a file! made from it reaches the
# file it names.
def argument_that_is_not_utf8(kel, folder):
    with open(os.path.join(os.fsencode(folder), b"a\xffb"), "w") as file:
        file.write("named by an argument")
    completed = run_kel(kel, folder, """Kel []
print length? system/options/args
print mold to file! first system/options/args
print read to file! first system/options/args
""", arguments=[b"a\xffb", b"plain"])
    return first_failure(
        expect("output", b'2\n%"a^(DCFF)b"\nnamed by an argument\n', completed.stdout),
        expect("exit status", 0, completed.returncode))


# The command line's parts as a start leaves them: the executable's name,
# the arguments one for one, and the raw text cut to the script's own
# arguments, a byte that is no UTF-8 among them counted as one character.
def command_line_parts_at_start(kel, folder):
    completed = run_kel(kel, folder, """Kel []
print mold system/options/boot
print mold system/options/args
print mold system/script/args
""", arguments=[b"--", b"a\xffb", b"x y", b""])
    boot = '"' + str(kel) + '"\n'
    return first_failure(
        expect("output", boot.encode() + '["--" "a\ufffdb" "x y" ""]\n{-- a\ufffdb "x y" ""}\n'.encode(),
               completed.stdout),
        expect("exit status", 0, completed.returncode))


# --- An interrupt stops a file that blocks ----------------------------------------------------
# Opening a named pipe waits for the other end, and reading one waits for
# data; the waits went on through every interrupt (only SIGKILL ended
# them). The interrupt now halts them.

def interrupt_stops_a_blocked_file(kel, folder):
    failures = []
    for name, source, other_end in [
        ("open for reading", "read %fifo", None),
        ("open for writing", 'write %fifo "x"', None),
        ("reading a pipe nobody writes to", "read %fifo", os.O_WRONLY),
    ]:
        fifo = folder / "fifo"
        if fifo.exists():
            fifo.unlink()
        os.mkfifo(fifo)
        (folder / "script.kel").write_text(f'Kel []\nprint "waiting"\n{source}\nprint "never"\n')
        with tempfile.TemporaryDirectory(prefix="kel-process-home-") as home:
            process = hang_limits.popen([kel, str(folder / "script.kel")], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder,
                                        env=dict(os.environ, HOME=home))
            held = os.open(fifo, other_end) if other_end is not None else None
            try:
                first = process.stdout.readline()
                time.sleep(0.5)  # into the wait
                process.send_signal(signal.SIGINT)
                try:
                    rest, errors = process.communicate(timeout=hang_limits.wait_seconds(kel))
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.communicate()
                    failures.append(f"{name}: still waiting {hang_limits.wait_seconds(kel)} s after the interrupt")
                    continue
            finally:
                if held is not None:
                    os.close(held)
        failures.append(expect(f"{name}: output", b"waiting\n(halted)\n", first + rest))
        failures.append(expect(f"{name}: standard error", b"", errors))
    return first_failure(*failures)


# --- The console reads a huge line at the speed of its input --------------------------------
# Without a terminal the console took its input a byte at a time, one
# system call each: a line of 8 MB took a minute on a busy machine, one of
# 50 MB many. It now takes whole buffers (the count of reads the system
# made for the process shows it), yet still stops exactly after the line
# feed, so a child process that shares the input reads on from the next
# line, from a pipe as from a file.

HUGE_LINE_BYTES = 8_000_000


def console_reads_a_huge_line(kel, folder):
    script = ('print length? "' + "x" * HUGE_LINE_BYTES + '"\n'
              'call/wait/console/shell "read line; echo child got $line"\n'
              'the next line\nprint "after"\n'
              'foreach line read/lines %/proc/self/io [if find/match line "syscr:" [print 10000 > load skip line 6]]'
              ).encode()
    (folder / "input.txt").write_bytes(script)
    expected = [str(HUGE_LINE_BYTES), "child got the next line", "== 0", "after", "true", "== none"]
    failures = []
    for how in ("pipe", "file"):
        with tempfile.TemporaryDirectory(prefix="kel-process-home-") as home:
            with open(folder / "input.txt", "rb") as file:
                completed = hang_limits.run([kel], input=script if how == "pipe" else None,
                                            stdin=None if how == "pipe" else file, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, cwd=folder, env=dict(os.environ, HOME=home))
        lines = completed.stdout.decode("utf-8", "backslashreplace").splitlines()[3:]
        failures.append(expect(f"output ({how})", expected, lines))
    return first_failure(*failures)


# --- Libraries that cannot be used ----------------------------------------------------------
# libcurl and libcrypto are opened at their first use. One that opens but
# lacks its functions (an empty stand-in found first through
# LD_LIBRARY_PATH) is named in the error: a missing libcurl used to read
# exactly like a refused port, a missing libcrypto as "feature not
# available". What needs neither still works.

def libraries_that_cannot_be_used(kel, folder, stand_ins):
    completed = run_kel(kel, folder, """Kel []
failed: try [read http://127.0.0.1:1/]
print [failed/id failed/arg1]
failed: try [checksum "a" 'sha256]
print [failed/id failed/arg1]
print checksum "a" 'crc32
""", environment=[("LD_LIBRARY_PATH", stand_ins)])
    crypto = sorted(name for name in os.listdir(stand_ins) if name.startswith("libcrypto.so."))
    return first_failure(
        expect("output", f"cannot-open libcurl.so.4\ncannot-open {crypto[0]}\n-390611389\n".encode(),
               completed.stdout),
        expect("exit status", 0, completed.returncode))


# --- A device read under a memory limit -----------------------------------------------------
# /part bounds the read of a device that never ends (it used to read 2 GB
# first and, under a memory limit, end with an uncaught allocation
# failure); a read with no end runs out of memory as the runtime reports
# it (status 94), never as an abort.

MEMORY_HEADROOM = 512 << 20


def address_space(kel, folder, field):
    """kel's address space in bytes, as the field of /proc/self/status
    (VmSize, VmPeak) gives it at the end of a small script; None when it
    cannot be read."""
    probe = run_kel(kel, folder, f"""Kel []
foreach line read/lines %/proc/self/status [if find/match line "{field}:" [print line]]
""")
    fields = probe.stdout.split()
    if probe.returncode != 0 or len(fields) < 2:
        return None
    return int(fields[1]) * 1024


def memory_limit(kel, folder):
    size = address_space(kel, folder, "VmSize")
    if size is None:
        return "could not measure kel's address space"
    limit = size + MEMORY_HEADROOM
    started = run_kel(kel, folder, "Kel []\nprint 1\n", limits=[(resource.RLIMIT_AS, limit)])
    if started.returncode != 0:
        print("  (memory limit: skipped, kel does not start under an address space limit here)")
        return None
    completed = run_kel(kel, folder, """Kel []
print length? read/binary/part %/dev/zero 10
zeros: read/binary %/dev/zero
print "not reached"
""", limits=[(resource.RLIMIT_AS, limit)])
    lines = completed.stdout.decode("utf-8", "backslashreplace").split("\n")
    return first_failure(
        expect("exit status", 94, completed.returncode),
        expect("output", ["10", "", "*** Runtime Error 94: out of memory"], lines[:3]))


# --- Reading a big text holds its bytes and its text, no more -----------------------------------
# read of a text file decodes the bytes it read; a text with no carriage
# return and no byte-order mark once went through a normalized copy too,
# and reading 32 MB took the process 96 MB more instead of 64. The peak
# resident set (VmHWM) after the read, less a run that reads nothing, must
# stay within 2.4 times the file; the text must be whole.

TEXT_READ_BYTES = 32 << 20


def peak_after(kel, folder, statement):
    """kel's peak resident set in bytes after running statement, with what
    the statement printed; (None, output) when it cannot be read."""
    completed = run_kel(kel, folder, f"""Kel []
{statement}
foreach line read/lines %/proc/self/status [if find/match line "VmHWM:" [print line]]
""")
    lines = completed.stdout.decode("utf-8", "backslashreplace").split("\n")
    peaks = [line.split() for line in lines if line.startswith("VmHWM:")]
    if completed.returncode != 0 or len(peaks) != 1 or len(peaks[0]) < 2:
        return None, lines
    return int(peaks[0][1]) * 1024, [line for line in lines if line and not line.startswith("VmHWM:")]


def text_read_holds_bytes_and_text(kel, folder):
    line = "word " * 15 + "end\n"
    (folder / "big.txt").write_text(line * (TEXT_READ_BYTES // len(line)), encoding="utf-8")
    size = (folder / "big.txt").stat().st_size
    base, _ = peak_after(kel, folder, "x: none")
    peak, printed = peak_after(kel, folder, "x: read %big.txt print length? x")
    if base is None or peak is None:
        return f"could not read kel's peak resident set: {printed!r}"
    return first_failure(
        expect("text length", [str(size)], printed),
        expect(f"peak growth within 2.4 times {size} bytes", True, peak - base <= 2.4 * size))


# --- Start-up under an address space limit -------------------------------------------------------
# Below the address space a start-up reserves, kel ends with the runtime's
# out-of-memory report (status 94) whatever allocation is the one refused:
# the reservation of the plans' table used to report an uncaught throw
# (status 95), and a series frame refused while the boot image's heap was
# read an error of the language (status 254). The limits run from just above
# what the system's loader needs up to the peak of a normal start, in
# halving steps and then in steps of a megabyte over the last stretch,
# where the start-up's later allocations are refused one after another.

LOADER_FLOOR = 16 << 20
FINE_STRETCH = 64 << 20
FINE_STEP = 1 << 20


def start_up_limits(peak):
    coarse = []
    limit = peak - FINE_STRETCH
    while limit > LOADER_FLOOR:
        coarse.append(limit)
        limit //= 2
    fine = list(range(peak - FINE_STRETCH, peak + FINE_STEP, FINE_STEP))
    return [LOADER_FLOOR] + sorted(coarse) + fine + [peak + (64 << 20)]


def start_up_under_memory_limits(kel, folder):
    peak = address_space(kel, folder, "VmPeak")
    if peak is None:
        return "could not measure kel's address space"
    booted_at = None
    for limit in start_up_limits(peak):
        completed = run_kel(kel, folder, 'Kel []\nprint "booted"\n', limits=[(resource.RLIMIT_AS, limit)])
        output = completed.stdout.decode("utf-8", "backslashreplace")
        if completed.returncode == 0 and output == "booted\n":
            booted_at = booted_at or limit
            continue
        lines = output.split("\n")
        report = (completed.returncode == 94 and len(lines) == 4 and lines[:2] == ["", "*** Runtime Error 94: out of memory"]
                  and lines[2].startswith("*** at: ") and lines[3] == "")
        if not report or booted_at is not None:
            return (f"under a limit of {limit} bytes (a start needs {peak}): status {completed.returncode}, "
                    f"output {output!r}, errors {completed.stderr[-300:]!r}")
    return expect("started under the largest limit", True, booted_at is not None)


# --- what lists every function ----------------------------------------------------------------
# One line per function of the global context, sorted, each indented and
# cut to the console's width less one (80 columns without a terminal).

def what_lists_every_function(kel, folder):
    source = """Kel []
count: 0
foreach w words-of system/words [if any-function? get/any w [count: count + 1]]
print count
what
"""
    result = run_kel(kel, folder, source)
    lines = result.stdout.decode("utf-8").split("\n")
    listed = [line for line in lines[1:] if line]
    names = [line.split()[0] for line in listed]
    return first_failure(
        expect("status", 0, result.returncode),
        expect("lines listed", int(lines[0]), len(listed)),
        expect("lines indented and cut to 79 columns", [],
               [line for line in listed if not line.startswith("     ") or len(line) > 79]),
        expect("names in order, letter case aside", sorted(names, key=str.upper), names),
    )


# --- A preprocessor error ends the script --------------------------------------------------------
# A script whose directives cannot be expanded prints the preprocessor's
# message and ends as a script error does (status 1); the halt the
# preprocessor throws used to escape as an uncaught throw (status 254).

def preprocessor_error_ends_the_script(kel, folder):
    completed = run_kel(kel, folder, """Kel []
print "never"
#if true
print "nor this"
""")
    return first_failure(
        expect("exit status", 1, completed.returncode),
        expect("output", "*** Preprocessor Error: Syntax error\n*** Where: #if true print\n",
               completed.stdout.decode("utf-8", "backslashreplace")),
        expect("standard error", b"", completed.stderr))


# --- An interrupt stops an HTTP transfer ---------------------------------------------------------
# A server that announces a long body and sends two bytes every half
# second, or one that never answers, used to keep `read` waiting after
# Ctrl-C until the body was done (40 s here) or libcurl's low-speed limit
# gave up (30 s). The interrupt now halts the transfer as it halts a loop:
# a script ends with "(halted)", the console goes on with its next line.


class StallingServer:
    """A loopback HTTP server of one behaviour: "dribble" sends a header
    announcing 100000 bytes, then two bytes every half second; "silent"
    reads the request and answers nothing. requested is set once a
    request has arrived."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.requested = threading.Event()
        self.done = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.url = "http://127.0.0.1:%d/" % self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        with connection:
            connection.recv(65536)
            self.requested.set()
            try:
                if self.behaviour == "dribble":
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                    for _ in range(80):
                        if self.done.wait(0.5):
                            break
                        connection.sendall(b"ab")
                else:
                    self.done.wait(60)
            except OSError:
                pass

    def close(self):
        self.done.set()
        self.listener.close()


def interrupted_transfer(kel, folder, behaviour, console):
    server = StallingServer(behaviour)
    try:
        with tempfile.TemporaryDirectory(prefix="kel-process-home-") as home:
            if console:
                command = [kel]
                script = f'print "reading"\nread {server.url}\n'.encode()
            else:
                (folder / "script.kel").write_text(f'Kel []\nprint "reading"\nread {server.url}\nprint "never"\n')
                command = [kel, str(folder / "script.kel")]
            process = hang_limits.popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=folder,
                                        env=dict(os.environ, HOME=home, no_proxy="127.0.0.1", NO_PROXY="127.0.0.1"))
            if console:
                process.stdin.write(script)
                process.stdin.flush()
            if not server.requested.wait(hang_limits.wait_seconds(kel)):
                process.kill()
                process.communicate()
                return "the request never reached the server"
            process.send_signal(signal.SIGINT)
            try:
                output, errors = process.communicate(b'print "after"\n' if console else None,
                                                     timeout=hang_limits.wait_seconds(kel))
            except subprocess.TimeoutExpired:
                process.kill()
                process.communicate()
                return f"still reading {hang_limits.wait_seconds(kel)} s after the interrupt"
    finally:
        server.close()
    lines = output.decode("utf-8", "backslashreplace").splitlines()
    if console:
        lines = [line for line in lines if line in ("reading", "(halted)", "after")]
    expected = ["reading", "(halted)", "after"] if console else ["reading", "(halted)"]
    return first_failure(expect("output", expected, lines),
                         expect("exit status", 0, process.returncode),
                         expect("standard error", b"", errors))


def interrupt_stops_a_dribbling_transfer(kel, folder):
    return interrupted_transfer(kel, folder, "dribble", console=False)


def interrupt_stops_a_silent_server(kel, folder):
    return interrupted_transfer(kel, folder, "silent", console=False)


def console_interrupt_stops_a_transfer(kel, folder):
    return interrupted_transfer(kel, folder, "dribble", console=True)


CASES = [
    print_into_closed_pipe,
    write_stdout_into_closed_pipe,
    failed_write_keeps_the_file,
    replacing_write_keeps_permissions_and_links,
    write_where_nothing_can_go_beside,
    failed_append,
    names_that_are_not_utf8,
    argument_that_is_not_utf8,
    command_line_parts_at_start,
    memory_limit,
    start_up_under_memory_limits,
    what_lists_every_function,
    preprocessor_error_ends_the_script,
    interrupt_stops_a_dribbling_transfer,
    interrupt_stops_a_silent_server,
    console_interrupt_stops_a_transfer,
    libraries_that_cannot_be_used,
    console_reads_a_huge_line,
    interrupt_stops_a_blocked_file,
    text_read_holds_bytes_and_text,
]


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--sanitized"]):
        sys.exit("usage: run-process-tests.py <kel-binary> <folder of empty library stand-ins> [--sanitized]")
    kel = os.path.abspath(sys.argv[1])
    stand_ins = os.path.abspath(sys.argv[2])
    cases = [case for case in CASES
             if not (sys.argv[3:] and case in (memory_limit, start_up_under_memory_limits,
                                               text_read_holds_bytes_and_text))]
    failed = 0
    for case in cases:
        with tempfile.TemporaryDirectory(prefix="kel-process-") as scratch:
            try:
                if case is libraries_that_cannot_be_used:
                    failure = case(kel, Path(scratch), stand_ins)
                else:
                    failure = case(kel, Path(scratch))
            except hang_limits.Hung as hung:
                failure = str(hung)
        if failure is not None:
            failed += 1
            print(f"FAIL {case.__name__}\n{failure}\n")
    print(f"{len(cases)} process cases, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

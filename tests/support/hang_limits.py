"""Limits for the programs the test drivers start: they stop a program that
hangs, never one that a busy machine made slow.

A program that runs away is stopped by the processor time it used
(RLIMIT_CPU), which a busy machine does not inflate: 60 s, or 300 s for a
sanitizer build or under the collector's stress settings (KEL_GC_STRESS),
which make evaluation several times slower. A program that waits without
using the processor (a read that never ends) is stopped by the wall clock,
at ten times that. These are the case runner's limits too.

A driver that waits for a program's output (a screen in tmux, a line on a
pipe) can only use the wall clock: wait_seconds() is the processor limit,
hundreds of times what a prompt or a screen takes on an idle machine.

The build type is read from the binary itself (a sanitizer build carries
the sanitizers' runtime calls), so a driver needs no option for it and a
sanitizer kel run from a plain build's tests gets the longer limits.
"""

import functools
import os
import resource
import signal
import subprocess

PLAIN_PROCESSOR_SECONDS = 60
SLOW_PROCESSOR_SECONDS = 300
WALL_FACTOR = 10


@functools.lru_cache(maxsize=None)
def is_sanitizer_build(binary):
    """Whether the program at this path was built with AddressSanitizer or
    UBSan (their entry points are named in its symbols)."""
    try:
        with open(binary, "rb") as file:
            content = file.read()
    except OSError:
        return False
    return b"__asan_init" in content or b"__ubsan_handle_" in content


def is_slow(binary):
    return bool(os.environ.get("KEL_GC_STRESS")) or (binary is not None and is_sanitizer_build(binary))


def processor_seconds(binary):
    return SLOW_PROCESSOR_SECONDS if is_slow(binary) else PLAIN_PROCESSOR_SECONDS


def wall_seconds(binary):
    return WALL_FACTOR * processor_seconds(binary)


def wait_seconds(binary):
    return processor_seconds(binary)


class Hung(Exception):
    """The program ran into one of the limits; str() says which. output is
    what it had written to a captured standard output by then (None when
    not captured)."""

    def __init__(self, message, output=None):
        super().__init__(message)
        self.output = output


def _limiter(binary, limits):
    seconds = processor_seconds(binary)

    def apply():
        # The soft limit sends SIGXCPU; the hard one, a little later, ends a
        # program that caught it.
        resource.setrlimit(resource.RLIMIT_CPU, (seconds, seconds + 10))
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    return apply


def processor_limit_message(binary):
    return f"still running after {processor_seconds(binary)} s of processor time"


def wall_limit_message(binary):
    return f"still running after {wall_seconds(binary)} s"


def ran_out_of_processor_time(returncode):
    return returncode == -signal.SIGXCPU


def run(command, binary=None, limits=(), **options):
    """subprocess.run under both limits (and the given resource limits, as
    (RLIMIT_..., value) pairs). binary is the program whose build type sets
    the limits, by default the command's first word. Raises Hung when a
    limit stopped it."""
    binary = os.fspath(binary if binary is not None else command[0])
    try:
        completed = subprocess.run(command, preexec_fn=_limiter(binary, limits), timeout=wall_seconds(binary),
                                   **options)
    except subprocess.TimeoutExpired as timeout:
        raise Hung(wall_limit_message(binary), timeout.stdout) from None
    if ran_out_of_processor_time(completed.returncode):
        raise Hung(processor_limit_message(binary), completed.stdout)
    return completed


def popen(command, binary=None, limits=(), **options):
    """subprocess.Popen under the processor limit (the caller bounds its
    own waits, with wall_seconds() or wait_seconds())."""
    binary = os.fspath(binary if binary is not None else command[0])
    return subprocess.Popen(command, preexec_fn=_limiter(binary, limits), **options)

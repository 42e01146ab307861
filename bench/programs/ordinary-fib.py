"""Recursive fib with an early return and locals, and a second spelling."""
import sys


def fib(n):
    if n < 2:
        return n
    a = fib(n - 1)
    b = fib(n - 2)
    return a + b


def fib_add(n):
    if n < 2:
        return n
    return fib_add(n - 1) + fib_add(n - 2)


n = int(sys.argv[1])
print("checksum:", fib(n), fib_add(n - 1))

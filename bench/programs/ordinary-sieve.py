"""Sieve of Eratosthenes over a list of flags."""
import math
import sys


def sieve(n):
    flags = [True] * n
    flags[0] = False
    limit = int(math.sqrt(n))
    i = 2
    while i <= limit:
        if flags[i - 1]:
            j = i * i
            while j <= n:
                flags[j - 1] = False
                j = j + i
        i = i + 1
    return flags


n = int(sys.argv[1])
flags = sieve(n)
count = 0
digits = 0
last_prime = 0
k = 0
for flag in flags:
    k += 1
    if flag:
        count += 1
        digits += k % 10
        last_prime = k
print("checksum:", count, digits, last_prime)

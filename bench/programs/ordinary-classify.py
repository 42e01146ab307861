"""Collatz classes: locals, conditionals and returns."""
import sys


def collatz(n):
    steps = 0
    while n > 1:
        if n % 2 == 0:
            n = n // 2
        else:
            n = 3 * n + 1
        steps += 1
    return steps


def bucket(steps):
    if steps < 10:
        kind = "short"
    elif steps < 50:
        kind = "medium"
    elif steps < 100:
        kind = "long"
    else:
        kind = "huge"
    return kind




def weight(kind, double=False):
    if double:
        return 2 * weight(kind)
    match kind:
        case "short":
            return 1
        case "medium":
            return 2
        case "long":
            return 3
        case "huge":
            return 5


def between(x, lo, hi):
    return lo <= x and x <= hi


n = int(sys.argv[1])
score = 0
hits = 0
longest = 0
for i in range(1, n + 1):
    steps = collatz(i)
    kind = bucket(steps)
    score += weight(kind) if i % 2 == 1 else weight(kind, double=True)
    if between(steps, 20, 40):
        hits += 1
    if steps > longest:
        longest = steps
print("checksum:", score, hits, longest)

"""Functions made at run time: closures, counters and a pipeline."""
import sys


def make_adder(k):
    return lambda x: x + k


class Counter:
    def __init__(self, start):
        self.count = start

    def next(self):
        self.count += 1
        return self.count


def twice(f, x):
    return f(f(x))


adders = []
for k in range(1, 11):
    adders.append(make_adder(k))
counter = Counter(0)


def square(x):
    return x * x % 1000


pipeline = [square, adders[2], lambda x: x - 1]

n = int(sys.argv[1])
total = 0
for i in range(1, n + 1):
    f = adders[i % 10]
    value = twice(f, i % 1000)
    for g in pipeline:
        value = g(value)
    total = (total + value) % 1000003
    if value % 7 == 0:
        counter.next()
print("checksum:", total, counter.count)

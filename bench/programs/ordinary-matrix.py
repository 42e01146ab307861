"""Matrix product of lists of lists."""
import sys


def make_matrix(n, seed):
    m = []
    for i in range(1, n + 1):
        row = []
        for j in range(1, n + 1):
            row.append((i * j + seed) % 10)
        m.append(row)
    return m


def multiply(a, b):
    n = len(a)
    c = []
    for i in range(n):
        row = []
        for j in range(n):
            total = 0
            for k in range(n):
                total = total + a[i][k] * b[k][j]
            row.append(total)
        c.append(row)
    return c


def trace_of(m):
    total = 0
    for i in range(len(m)):
        total += m[i][i]
    return total


n = int(sys.argv[1])
a = make_matrix(n, 3)
b = make_matrix(n, 7)
c = multiply(a, b)
c[0][0] = c[0][0] + 1
corner = c[n - 1][n - 1]
print("checksum:", trace_of(c), corner)

"""A tokeniser written as a character loop."""
import sys

DIGITS = "0123456789"
LETTERS = "abcdefghijklmnopqrstuvwxyz_"
NAME_CHARS = LETTERS + DIGITS
BLANKS = " \t\n"


def tokenize(text):
    tokens = []
    i = 0
    n = len(text)
    while i < n:
        ch = text[i]
        if ch in DIGITS:
            j = i
            while j < n and text[j] in DIGITS:
                j += 1
            tokens.append(int(text[i:j]))
            i = j
        elif ch in LETTERS:
            j = i + 1
            while j < n and text[j] in NAME_CHARS:
                j += 1
            tokens.append(("name", text[i:j]))
            i = j
        elif ch in "+-*/()=":
            tokens.append(ch)
            i += 1
        elif ch in BLANKS:
            while i < n and text[i] in BLANKS:
                i += 1
        else:
            break
    return tokens


n = int(sys.argv[1])
parts = []
for i in range(1, n + 1):
    parts.append(f"x_{i % 97} = ({i} * y{i % 13}) + {i % 1000} - z / 7\n")
source = "".join(parts)
tokens = tokenize(source)
numbers = 0
names = 0
operators = 0
for token in tokens:
    if isinstance(token, int):
        numbers += token % 1000
    elif isinstance(token, tuple):
        names += 1
    else:
        operators += 1
print("checksum:", len(tokens), numbers, names, operators)

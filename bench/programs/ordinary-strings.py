"""String work: words made, capitalised, reversed, joined and searched."""
import sys

SYLLABLES = ["ka", "lo", "mi", "ne", "ra", "su", "ti", "ve"]


def make_word(i):
    word = ""
    while i > 0:
        word += SYLLABLES[i % 8]
        i = i // 8
    return word


def palindrome(text):
    return text == text[::-1]


n = int(sys.argv[1])
parts = []
palindromes = 0
for i in range(1, n + 1):
    word = make_word(i)
    if palindrome(str(i)):
        palindromes += 1
    if i % 5 == 0:
        word = word.upper()
    parts.append(word)
    parts.append("\n" if i % 10 == 0 else " ")
text = "".join(parts)
vowels = 0
for ch in text:
    if ch in "aeiouAEIOU":
        vowels += 1
found = 0
at = text.find("kalo")
while at >= 0:
    found += 1
    at = text.find("kalo", at + 4)
print("checksum:", len(text), vowels, palindromes, found)

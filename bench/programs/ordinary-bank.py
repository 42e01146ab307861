"""Accounts: objects with methods, called in a loop."""
import sys


class Account:
    def __init__(self, name, start):
        self.owner = name
        self.balance = start
        self.moves = 0

    def deposit(self, amount):
        self.balance += amount
        self.moves += 1
        return self.balance

    def withdraw(self, amount, fee=None):
        if amount > self.balance:
            return False
        self.balance -= amount
        if fee is not None:
            self.balance -= fee
        self.moves += 1
        return True

    def statement(self):
        return f"{self.owner}: {self.balance} after {self.moves} moves"


accounts = [Account("ann", 100), Account("bob", 50), Account("cyd", 0)]
n = int(sys.argv[1])
refused = 0
for i in range(1, n + 1):
    acct = accounts[i % 3]
    acct.deposit(i % 7)
    if not acct.withdraw(i % 11, 1):
        refused += 1
total = 0
lines = 0
for acct in accounts:
    total += acct.balance
    lines += len(acct.statement())
print("checksum:", total, refused, lines)

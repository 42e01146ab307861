"""A small stack machine: bytecode dispatched with match."""
import sys


def run(code, n):
    stack = []
    regs = [0, 0, 0, 0]
    regs[0] = n
    pc = 1
    steps = 0
    while pc <= len(code):
        op = code[pc - 1]
        pc += 1
        steps += 1
        match op:
            case "push":
                stack.append(code[pc - 1])
                pc += 1
            case "load":
                stack.append(regs[code[pc - 1] - 1])
                pc += 1
            case "store":
                regs[code[pc - 1] - 1] = stack.pop()
                pc += 1
            case "add":
                b = stack.pop()
                a = stack.pop()
                stack.append(a + b)
            case "mul":
                b = stack.pop()
                a = stack.pop()
                stack.append(a * b)
            case "rem":
                b = stack.pop()
                a = stack.pop()
                stack.append(a % b)
            case "less":
                b = stack.pop()
                a = stack.pop()
                stack.append(a < b)
            case "jump-if":
                if stack.pop():
                    pc = code[pc - 1]
                else:
                    pc += 1
            case "jump":
                pc = code[pc - 1]
            case "halt":
                break
    return [regs[1], steps]


program = [
    "push", 0, "store", 2,
    "push", 0, "store", 3,
    "load", 3, "load", 1, "less",
    "jump-if", 18,
    "halt",
    "halt",
    "load", 3, "push", 1, "add", "store", 3,
    "load", 2, "push", 31, "mul", "load", 3, "add", "push", 1000003, "rem", "store", 2,
    "jump", 9,
]

n = int(sys.argv[1])
result = run(program, n)
print("checksum:", result[0], result[1])

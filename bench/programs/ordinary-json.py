"""JSON round trip of records."""
import json
import sys

n = int(sys.argv[1])
people = []
for i in range(1, n + 1):
    people.append({
        "id": i,
        "name": f"user-{i}",
        "active": i % 2 == 1,
        "tags": ["t", i % 5, "x"],
        "score": i * 3 % 17,
    })
text = json.dumps(people)
back = json.loads(text)
total = 0
active = 0
tags = 0
for person in back:
    total += person["score"]
    if person["active"]:
        active += 1
    tags += len(person["tags"])
print("checksum:", len(back), total, active, tags)

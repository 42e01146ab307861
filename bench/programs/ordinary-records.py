"""Records grouped with dicts."""
import sys

CITIES = ["oslo", "lima", "rome", "kyiv", "baku", "doha", "riga"]


class Record:
    def __init__(self, i):
        self.id = i
        self.city = CITIES[i * 7 % 13 % 7]
        self.age = 18 + (i * 37 % 60)
        self.score = i * 13 % 101


n = int(sys.argv[1])
groups = {}
for i in range(1, n + 1):
    rec = Record(i)
    group = groups.get(rec.city)
    if group is not None:
        group.append(rec)
    else:
        groups[rec.city] = [rec]
bands = {}
summary = []
for city in sorted(groups):
    total = 0
    oldest = 0
    for rec in groups[city]:
        total += rec.score
        if rec.age > oldest:
            oldest = rec.age
        band = rec.age // 10 * 10
        bands[band] = 1 + bands.get(band, 0)
    summary.append((city, len(groups[city]), total, oldest))
band_sum = 0
for band, count in bands.items():
    band_sum += band * count
check = 0
for city, members, total, oldest in summary:
    check += members + total + oldest
print("checksum:", len(summary), check, band_sum)

"""Baseline for the catalog benchmark: Python's json module parsing the same segment lines.

Reads every segment file of one generation folder, splits at newlines and parses each non-empty
line with json.loads, as the catalog's reader does before folding. Prints the median wall time
of one full pass in milliseconds.

usage: json_lines_baseline.py GENERATION_DIR REPEATS
"""
import json
import os
import sys
import time


def main():
    folder, repeats = sys.argv[1], int(sys.argv[2])
    paths = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.startswith("segment-"))

    def one_pass():
        count = 0
        for path in paths:
            with open(path, "rb") as segment:
                for line in segment.read().split(b"\n"):
                    if line:
                        json.loads(line)
                        count += 1
        return count

    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        one_pass()
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    print(f"{times[len(times) // 2]:.3f}")


if __name__ == "__main__":
    main()

"""Writes a contour file of COUNT random segments over 0..2000 x 0..2000 at 90 altitudes.

    random_segments.py COUNT OUTPUT
"""
import random
import sys

count, output = int(sys.argv[1]), sys.argv[2]
r = random.Random(5)
with open(output, "w") as f:
    f.write("0 0 0\n0 2000 2000\n0 0 100\n")
    for k in range(count):
        f.write("7 0 %d\n1 %.2f %.2f\n0 %.2f %.2f\n" % (k % 90, r.uniform(0, 2000),
                r.uniform(0, 2000), r.uniform(0, 2000), r.uniform(0, 2000)))

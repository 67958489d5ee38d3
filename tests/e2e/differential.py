#!/usr/bin/env python3
"""Differential test: isoline_gridmaker against the reference model on generated contour files.

    differential.py PROGRAM [--cases 400] [--seed N] [--keep DIR]

Each case is a small random contour file (random extent and pixel size, polylines with vertices
inside, on cell boundaries and far outside the extent, several altitude records, codes 0, 1, 7
and others, varied number forms and white space) and a list of interval answers (levels from
none to 254, negative intervals, refused intervals followed by an accepted one, a non-number
that keeps the default). The program runs on it with the answers on standard input, without a
controlling terminal; its raster, descriptor, slice table and console output must equal the
model's byte for byte. A failing case is kept (in --keep DIR, default a temporary folder) with
its answers, so it can be replayed by hand.
"""

import argparse
import concurrent.futures
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_model as model  # noqa: E402

BASE_DIR = "images/"
SEP = "/"
OUTPUT_SUFFIXES = ("_trdxf.raw", "_trdxf.txt", "_trdxf_tab.txt")


def number_text(rng, x):
    """A real in one of the forms a contour file may use."""
    form = rng.random()
    if form < 0.45:
        return "%.2f" % x
    if form < 0.6:
        return repr(x)
    if form < 0.7:
        return "%.6e" % x
    if form < 0.8:  # a plus sign before a value of 0 or more; -0.0 keeps its own sign
        return ("+" if math.copysign(1.0, x) > 0 else "") + "%.3f" % x
    if form < 0.85:
        text = "%.4f" % x  # no digit before or after the point: ".25", "-.5", "12."
        if text.endswith(".0000"):
            return text[:-4]
        return text.replace("0.", ".", 1) if abs(x) < 1 else text
    if form < 0.9:
        return ("%.5E" % x).replace("E", rng.choice(["E", "e"]))
    if x == int(x) and abs(x) < 1e9:
        return "%d" % int(x)
    return "%.4f" % x


def code_text(rng, code):
    """An integer code, now and then with a plus sign or leading zeros."""
    form = rng.random()
    if form < 0.05 and code >= 0:
        return "+%d" % code
    if form < 0.1 and code >= 0:
        return "00%d" % code
    return "%d" % code


class Case:
    pass


def make_case(rng, index):
    c = Case()
    c.name = "case%02d" % index
    c.folder = rng.choice(["alps", "d%d" % index, "Maps_2"])
    c.file = rng.choice(["peak", "c%d" % index, "x.y"])
    c.base = rng.choice(["run1", "out%d" % index, "r"])
    c.pix_text = rng.choice(["1", "2.5", "10", "25", "0.5", "7.3", "3", "12.75", "1e1", "100"])
    pix = float(c.pix_text)
    scenario = index % 8
    tall = scenario == 7  # rasters of 200 rows or more show the progress lines
    nb_col = rng.randint(1, 6) if tall else rng.randint(1, 40)
    nb_lig = rng.randint(200, 460) if tall else rng.randint(1, 40)
    min_x = round(rng.uniform(-5000, 5000), 2)
    min_y = round(rng.uniform(-5000, 5000), 2)
    # An extent within half a pixel of a whole count; sometimes exactly on the half, which
    # rounds up.
    if pix in (0.5, 1, 2.5, 10, 25, 100) and rng.random() < 0.3:
        min_x, min_y = float(int(min_x)), float(int(min_y))
        nb_col, nb_lig = max(1, nb_col - 1), max(1, nb_lig - 1)
        max_x = min_x + pix * (nb_col + 0.5)
        max_y = min_y + pix * (nb_lig + rng.choice([0.5, 0.25]))
    else:
        max_x = round(min_x + pix * (nb_col + rng.uniform(-0.45, 0.45)), 2)
        max_y = round(min_y + pix * (nb_lig + rng.uniform(-0.45, 0.45)), 2)
    width, height = max_x - min_x, max_y - min_y

    def coordinate(low, size):
        r = rng.random()
        if r < 0.12:  # far outside, clamped onto the border
            return round(low + size * rng.uniform(-4, 5), 2)
        if r < 0.3:  # on a cell boundary
            return low + pix * rng.randint(0, max(1, int(size / pix)))
        if r < 0.36:  # on the extent's limits
            return rng.choice([low, low + size])
        return round(low + size * rng.random(), 2)

    base_alt = rng.choice([0, 100, -50, 1000, 2.5, -99999.0 + 40])
    step = rng.choice([1, 5, 10, 0.5, 25, 2.3])
    n_alt = 14 if scenario == 5 else rng.randint(1, 14)
    altitudes = [round(base_alt + step * k + rng.choice([0, 0, 0.25, -0.75]), 2)
                 for k in range(n_alt)]
    if scenario in (2, 3, 4):
        altitudes = [round(base_alt + 25 * k + rng.choice([0, 0.25]), 2) for k in range(14)]
    elif rng.random() < 0.2:  # altitudes far above 10000 leave the lowest altitude at 10000
        altitudes = [a + 20000 for a in altitudes]
    records = []
    records.append((7, 0.0, rng.choice(altitudes)))
    records.append((1, coordinate(min_x, width), coordinate(min_y, height)))
    # Now and then hundreds or tens of thousands of distinct truncated altitudes, one polyline
    # each, beyond what one byte a cell can tell apart.
    many = 70000 if index % 200 == 63 else 300 if index % 50 == 17 else 0
    if many:
        altitudes = [round(base_alt + k + rng.choice([0, 0.25, 0.75]), 2) for k in range(many)]
        rng.shuffle(altitudes)
    if scenario == 5 or many:  # one polyline per altitude: enough distinct values for a default
        for alt in altitudes:
            records.append((7, 0.0, alt))
            for code in (1, 0, 0):
                records.append((code, coordinate(min_x, width), coordinate(min_y, height)))
    # Now and then a long file, over the reader's 1 MiB chunk, so that its window is shifted
    # and refilled many times.
    long_file = index % 40 == 39
    for _ in range(rng.randint(55000, 70000) if long_file else rng.randint(3, 45)):
        r = rng.random()
        if r < 0.12:
            records.append((7, round(rng.uniform(-10, 10), 1), rng.choice(altitudes)))
        elif r < 0.27:
            records.append((1, coordinate(min_x, width), coordinate(min_y, height)))
        elif r < 0.33:
            records.append((rng.choice([2, 3, -1, 8, 99, 70]), round(rng.uniform(-9, 9), 3),
                            round(rng.uniform(-9, 9), 3)))
        elif r < 0.37 and records[-1][0] in (0, 1):  # a zero-length segment
            records.append((0, records[-1][1], records[-1][2]))
        else:
            records.append((0, coordinate(min_x, width), coordinate(min_y, height)))
    # Segments whose running position on the shorter axis passes 0.49999999999999994, the
    # largest double below one half, which must give the lower index.
    rows = model.trunc((max_y - min_y) / pix + 0.5)
    cols = model.trunc((max_x - min_x) / pix + 0.5)

    def centre(i, j):
        return (min_x + pix * (j + 0.5), min_y + pix * (rows - i - 0.5))

    for steps, across in ((12, 1), (20, 1), (24, 2), (30, 1), (36, 3)):
        if rng.random() < 0.5:
            continue
        if steps < rows and across < cols:
            records += [(7, 0.0, rng.choice(altitudes)), (1,) + centre(steps, 0),
                        (0,) + centre(0, across)]
        if steps < cols and across < rows:
            records += [(7, 0.0, rng.choice(altitudes)), (1,) + centre(across, steps),
                        (0,) + centre(0, 0)]
    top = max(altitudes)
    max_alt = rng.choice([top, top, top + rng.uniform(0, 50), min(altitudes) - 300,
                          top + 0.9])
    if scenario in (3, 4):  # exactly 253 or 254 intervals of 1
        val_minimo = model.trunc(min(r[2] for r in records if r[0] == 7))
        max_alt = val_minimo + 250 + scenario
        max_alt += 0.5 if max_alt >= 0 else -0.5
    header = [(rng.choice([0, 0, 5, -2]), min_x, min_y), (0, max_x, max_y),
              (0, round(min(altitudes), 2), round(max_alt, 2))]

    # The file's bytes: varied separators between fields and records. In one case of five,
    # runs of white space of hundreds to tens of thousands of bytes stand here and there,
    # at the start and at the end too.
    spaced = index % 5 == 4

    def long_run():
        return "".join(rng.choice([" ", "\n", "\r\n", "\t"])
                       for _ in range(rng.randint(100, 20000 if rng.random() < 0.3 else 1000)))

    text = [long_run()] if spaced and rng.random() < 0.5 else []
    n_records = len(header) + len(records)
    long_runs_after = set(rng.sample(range(n_records), min(n_records, rng.randint(1, 8)))
                          if spaced else [])
    for k, (code, r1, r2) in enumerate(header + records):
        seps = [rng.choice([" ", " ", "  ", "\t", "\n", "\r\n"]) for _ in range(2)]
        text.append("%s%s%s%s%s" % (code_text(rng, code), seps[0], number_text(rng, r1),
                                    seps[1], number_text(rng, r2)))
        if k < len(header) + len(records) - 1:
            if k in long_runs_after:
                text.append(long_run())
            else:
                text.append(rng.choice(["\n", "\n", "\n", "\r\n", " ", "\n\n", "\t"]))
    if spaced and rng.random() < 0.7:
        text.append(long_run())
    ending = rng.random()
    if ending < 0.6:
        text.append("\n")
    elif ending < 0.75:
        text.append("\r\n")
    elif ending < 0.85:
        text.append("\n\x1a0 1e9 1e9\n7 0 -5000\n")  # nothing after Ctrl-Z is read
    c.cvl = "".join(text).encode("latin-1")

    # The intervals: from no level at all to 254 levels, refusals, negative, the default.
    c.nomim1 = BASE_DIR + c.folder + SEP + c.file + ".cvl"
    run = model.read_and_draw(c.cvl, pix)
    span = model.trunc(max_alt) - model.trunc(run.min_dyn)
    fallback = max(1, abs(span))
    default = model.default_interval(run)
    if scenario == 1:
        answers = [-rng.randint(1, 50)]
    elif scenario == 2:
        answers = [max(1, abs(span) // 300), 25]  # refused, then accepted
        if rng.random() < 0.5:
            answers = [1] + answers
    elif scenario in (3, 4):
        answers = [1, fallback]  # 253 intervals are accepted, 254 refused
    elif scenario == 5 and default != 0 and abs(span) // default <= 253:
        answers = ["abc"]  # not an integer: the default interval stays
    elif scenario == 6:
        answers = [abs(span) + rng.randint(1, 30)]  # one level, nothing classified
    else:
        answers = [rng.choice([1, 2, 5, max(1, int(step)), 2 * max(1, int(step)), 100]),
                   fallback]
    c.answers = answers
    c.pix = pix
    return c


def run_case(program, c, scratch):
    work = os.path.join(scratch, c.name)
    os.makedirs(os.path.join(work, BASE_DIR, c.folder))
    with open(os.path.join(work, BASE_DIR, c.folder, c.file + ".cvl"), "wb") as f:
        f.write(c.cvl)
    answer_text = "%s\n%s\n%s\n%s\n%s\n" % (c.folder, c.file, c.base, c.pix_text,
                                           "\n".join(str(a) for a in c.answers))
    with open(os.path.join(work, "answers"), "w") as f:
        f.write(answer_text)

    model_answers = [a if isinstance(a, int) else None for a in c.answers]
    try:
        run = model.convert(c.cvl, c.pix, model_answers, c.nomim1)
    except model.ModelError as e:
        return ["model refused the case: %s" % e], work, None
    want = {c.base + OUTPUT_SUFFIXES[0]: run.raster,
            c.base + OUTPUT_SUFFIXES[1]: run.descriptor,
            c.base + OUTPUT_SUFFIXES[2]: run.slice_table}
    want_stdout = model.transcript(run, BASE_DIR)

    try:
        proc = subprocess.run(["setsid", "-w", program], cwd=work, input=answer_text.encode(),
                              capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ["timed out"], work, run
    problems = []
    if proc.returncode != 0:
        problems.append("exit status %d; stderr: %r" % (proc.returncode, proc.stderr[:300]))
    elif proc.stderr:
        problems.append("unexpected standard error: %r" % proc.stderr[:300])
    folder = os.path.join(work, BASE_DIR, c.folder)
    for name, content in want.items():
        path = os.path.join(folder, name)
        with open(os.path.join(work, "expected" + name), "wb") as f:
            f.write(content)
        if not os.path.exists(path):
            problems.append("%s: missing" % name)
            continue
        with open(path, "rb") as f:
            got = f.read()
        if got != content:
            problems.append("%s: %s" % (name, first_difference(content, got, run.nb_col
                                                               if name.endswith(".raw") else 0)))
    if proc.stdout != want_stdout:
        with open(os.path.join(work, "expected_stdout"), "wb") as f:
            f.write(want_stdout)
        problems.append("standard output: %s" % first_difference(want_stdout, proc.stdout, 0))
    extra = sorted(set(os.listdir(folder)) - set(want) - {c.file + ".cvl"})
    if extra:
        problems.append("unexpected files: %s" % extra)
    return problems, work, run


def first_difference(want, got, nb_col):
    n = next((k for k in range(min(len(want), len(got))) if want[k] != got[k]),
             min(len(want), len(got)))
    where = "byte %d" % n
    if nb_col:
        where += " (row %d, column %d)" % divmod(n, nb_col)
    return "%s, lengths %d and %d: expected %r, got %r" % (
        where, len(want), len(got), want[max(0, n - 20):n + 20], got[max(0, n - 20):n + 20])


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("program")
    p.add_argument("--cases", type=int, default=400)
    p.add_argument("--seed", type=int, default=20260101)
    p.add_argument("--keep", help="folder for the cases (kept afterwards)")
    args = p.parse_args(argv)
    program = os.path.abspath(args.program)
    if shutil.which("setsid") is None:
        print("setsid not found")
        return 2
    scratch = args.keep or tempfile.mkdtemp(prefix="e2e.differential.")
    os.makedirs(scratch, exist_ok=True)
    rng = random.Random(args.seed)
    failed = 0
    # The cases are made in order from one generator, then run side by side.
    cases = [make_case(rng, index) for index in range(args.cases)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        results = list(pool.map(run_case, [program] * len(cases), cases,
                                [scratch] * len(cases)))
    for c, (problems, work, run) in zip(cases, results):
        if problems:
            failed += 1
            print("FAIL %s (seed %d, answers %s %s %s %s %s), kept in %s" % (
                c.name, args.seed, c.folder, c.file, c.base, c.pix_text, c.answers, work))
            for problem in problems:
                print("  " + problem)
        else:
            print("ok %s: %d x %d pixels, %d levels, intervals %s" % (
                c.name, run.nb_lig, run.nb_col, max(0, run.num_segment + 1), c.answers))
            shutil.rmtree(work)
    if not args.keep and failed == 0:
        shutil.rmtree(scratch)
    print("%d of %d cases differ" % (failed, args.cases))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

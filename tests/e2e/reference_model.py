#!/usr/bin/env python3
"""Reference model of isoline_gridmaker's conversion, written independently of the C++ code.

It follows the program's documented behaviour step by step, in plain Python (standard library
only), and produces the three output files of a run (raster, descriptor, slice table) and the
console transcript of a completed run. The end-to-end goldens and the differential test are
made with it, so the two implementations check each other.

Command line:
    reference_model.py CONTOUR.cvl --pixel-size 25 --interval 50 [--interval 20 ...]
                       --folder alps --file peak --base run1 [--base-dir images/ --sep /]
                       [--out DIR] [--transcript FILE]
writes DIR/<base>_trdxf.raw, DIR/<base>_trdxf.txt and DIR/<base>_trdxf_tab.txt.
"""

import argparse
import fractions
import math
import os
import sys

CREDIT_LINE = "isoline_gridmaker - contour lines to a classified raster of altitude levels"
BANNER_CREDIT = "isoline_gridmaker"
BANNER_DATE = "(2026)"
EMPTY_CELL = -99999.0
BACKGROUND = 255
MAX_SEGMENTS = 253
MIN_DYN_START = 10000.0


class ModelError(Exception):
    """The input lies outside what the conversion defines (left to the implementer)."""


# ---------------------------------------------------------------------------------------------
# C-like numbers


def trunc(x):
    """Integer part, toward zero, of a double (C's conversion to int)."""
    if math.isnan(x) or math.isinf(x):
        raise ModelError("integer part of %r" % x)
    return math.trunc(x)


def c_div(a, b):
    """Signed integer division truncating toward zero (C's a / b on ints)."""
    if b == 0:
        raise ModelError("interval of 0")
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def round_index(p):
    """Integer part of (p + 0.5) taken on the exact value, without rounding the sum."""
    if p >= 0:
        t = math.trunc(p)
        return t + 1 if p - t >= 0.5 else t  # p - t is exact for a double
    return math.trunc(fractions.Fraction(p) + fractions.Fraction(1, 2))


def fmt_lf(x):
    """printf "%lf": fixed point, six decimals."""
    return "%.6f" % x


def crlf(text):
    """A text written in text mode: each line feed becomes CR LF."""
    return text.replace("\n", "\r\n").encode("latin-1")


# ---------------------------------------------------------------------------------------------
# Contour file reading: the "%d%lf%lf" reads over text-mode bytes


class Scanner:
    def __init__(self, data):
        # Text mode: CR bytes are dropped, a Ctrl-Z byte ends the data.
        cut = data.find(b"\x1a")
        if cut >= 0:
            data = data[:cut]
        self.s = data.replace(b"\r", b"").decode("latin-1")
        self.pos = 0

    def skip_space(self):
        s, n = self.s, len(self.s)
        while self.pos < n and s[self.pos] in " \t\n\v\f":
            self.pos += 1

    def at_end(self):
        self.skip_space()
        return self.pos >= len(self.s)

    def _digits(self):
        start = self.pos
        while self.pos < len(self.s) and self.s[self.pos].isdigit():
            self.pos += 1
        return self.s[start:self.pos]

    def read_int(self):
        self.skip_space()
        start = self.pos
        if self.pos < len(self.s) and self.s[self.pos] in "+-":
            self.pos += 1
        if not self._digits():
            raise ModelError("expected an integer at byte %d" % start)
        return int(self.s[start:self.pos])

    def read_real(self):
        self.skip_space()
        start = self.pos
        if self.pos < len(self.s) and self.s[self.pos] in "+-":
            self.pos += 1
        whole = self._digits()
        frac = ""
        if self.pos < len(self.s) and self.s[self.pos] == ".":
            self.pos += 1
            frac = self._digits()
        if not whole and not frac:
            raise ModelError("expected a real at byte %d" % start)
        if self.pos < len(self.s) and self.s[self.pos] in "eE":
            mark = self.pos
            self.pos += 1
            if self.pos < len(self.s) and self.s[self.pos] in "+-":
                self.pos += 1
            if not self._digits():
                self.pos = mark
        return float(self.s[start:self.pos])  # correctly rounded, as strtod

    def read_record(self):
        """One "%d%lf%lf" read: None at the end of the data, else (code, real1, real2)."""
        if self.at_end():
            return None
        code = self.read_int()
        if self.at_end():
            raise ModelError("record cut short")
        r1 = self.read_real()
        if self.at_end():
            raise ModelError("record cut short")
        r2 = self.read_real()
        return code, r1, r2


# ---------------------------------------------------------------------------------------------
# The conversion


def trace_droite(dtab, nb_lig, nb_col, ideb, jdeb, ifin, jfin, alti):
    """Draws one segment into dtab, clamping its own copies of the end points."""
    if ideb < 0:
        ideb = 0
    if jdeb < 0:
        jdeb = 0
    if ideb > nb_lig - 1:
        ideb = nb_lig - 1
    if jdeb > nb_col - 1:
        jdeb = nb_col - 1
    if ifin < 0:
        ifin = 0
    if jfin < 0:
        jfin = 0
    if ifin > nb_lig - 1:
        ifin = nb_lig - 1
    if jfin > nb_col - 1:
        jfin = nb_col - 1
    a = float(jfin - jdeb)
    b = float(ifin - ideb)
    icrrnt_d = float(ideb)
    jcrrnt_d = float(jdeb)
    ilast, jlast = ideb, jdeb
    dtab[ideb][jdeb] = alti
    rmax = abs(a) if abs(a) > abs(b) else abs(b)
    if rmax == 0:
        return
    dinext = b / rmax
    djnext = a / rmax
    steps = 0
    while ilast != ifin or jlast != jfin:
        icrrnt_d = icrrnt_d + dinext
        jcrrnt_d = jcrrnt_d + djnext
        icrrnt = round_index(icrrnt_d)
        jcrrnt = round_index(jcrrnt_d)
        dtab[icrrnt][jcrrnt] = alti
        ilast, jlast = icrrnt, jcrrnt
        steps += 1
        if steps > rmax:
            raise ModelError("segment walk overran its end")


class Run:
    """Everything a run computes, kept for the writers and the transcript."""


def read_and_draw(cvl_bytes, pix_size):
    run = Run()
    run.pix_size = pix_size
    sc = Scanner(cvl_bytes)
    header = []
    for _ in range(3):
        rec = sc.read_record()
        if rec is None:
            raise ModelError("header cut short")
        header.append(rec)
    (_, run.min_x, run.min_y), (_, run.max_x, run.max_y), (_, run.min_alt, run.max_alt) = header
    dif_x = run.max_x - run.min_x
    nb_col = trunc(dif_x / pix_size + 0.5)
    dif_y = run.max_y - run.min_y
    nb_lig = trunc(dif_y / pix_size + 0.5)
    if nb_lig < 1 or nb_col < 1:
        raise ModelError("empty raster")
    run.nb_lig, run.nb_col = nb_lig, nb_col
    dtab = [[EMPTY_CELL] * nb_col for _ in range(nb_lig)]
    min_dyn = MIN_DYN_START
    alti = None
    ideb = jdeb = None
    while True:
        rec = sc.read_record()
        if rec is None:
            break
        val, dval1, dval2 = rec
        if val == 7:
            alti = dval2
            if alti < min_dyn:
                min_dyn = alti
        elif val == 1:
            f_ideb = (dval2 - run.min_y) / pix_size
            f_ideb = nb_lig - f_ideb
            f_jdeb = (dval1 - run.min_x) / pix_size
            ideb = trunc(f_ideb)
            jdeb = trunc(f_jdeb)
        elif val == 0:
            if ideb is None or alti is None:
                raise ModelError("vertex before any line start or altitude")
            f_ifin = (dval2 - run.min_y) / pix_size
            f_ifin = nb_lig - f_ifin
            f_jfin = (dval1 - run.min_x) / pix_size
            ifin = trunc(f_ifin)
            jfin = trunc(f_jfin)
            trace_droite(dtab, nb_lig, nb_col, ideb, jdeb, ifin, jfin, alti)
            ideb, jdeb = ifin, jfin
    run.dtab = dtab
    run.min_dyn = min_dyn
    return run


def default_interval(run):
    """|tabval[10] - tabval[9]| over the distinct truncated altitudes in row-major order."""
    tabval = [0] * 260
    jco = 0
    for row in run.dtab:
        for cell in row:
            v = trunc(cell)
            if v == -99999:
                continue
            if v not in tabval[1:jco + 1]:
                jco += 1
                if jco < 260:
                    tabval[jco] = v
                if jco >= 10:
                    return abs(tabval[10] - tabval[9])
    return abs(tabval[10] - tabval[9])


def levels(run, answers):
    """The interval dialogue: answers are ints, or None for an answer that is not an integer.

    Returns the accepted interval; records the refused ones in run.refused.
    """
    answers = list(answers)
    run.default_interval = default_interval(run)
    run.val_minimo = trunc(run.min_dyn)
    run.val_maximo = trunc(run.max_alt)
    intervalo = run.default_interval

    def ask(current):
        if not answers:
            raise ModelError("no interval answer left")
        a = answers.pop(0)
        return current if a is None else a

    intervalo = ask(intervalo)
    run.refused = []
    while True:
        num_segment = c_div(run.val_maximo - run.val_minimo, intervalo)
        if num_segment <= MAX_SEGMENTS:
            break
        run.refused.append((num_segment + 1, intervalo))
        intervalo = ask(intervalo)
    run.intervalo = intervalo
    run.num_segment = num_segment
    tabord = [0] * 260
    val_deb = run.val_minimo - intervalo
    for k in range(1, num_segment + 2):
        val_deb += intervalo
        tabord[k] = val_deb
    run.tabord = tabord
    return intervalo


def classify(run):
    tab = [[BACKGROUND] * run.nb_col for _ in range(run.nb_lig)]
    tabord, num_segment = run.tabord, run.num_segment
    level_of = {}
    for k in range(1, num_segment + 1):
        level_of[tabord[k]] = k  # distinct when the interval is not 0; the later k wins
    for i in range(run.nb_lig):
        for j in range(run.nb_col):
            k = level_of.get(trunc(run.dtab[i][j]))
            if k is not None:
                tab[i][j] = k
    run.tab = tab


NEIGHBOURS = ((-1, -1, 1), (-1, 0, 2), (-1, 1, 4), (0, 1, 8),
              (1, 1, 16), (1, 0, 32), (1, -1, 64), (0, -1, 128))


def thin(run):
    tab = run.tab
    for i in range(1, run.nb_lig - 1):
        for j in range(1, run.nb_col - 1):
            if tab[i][j] == BACKGROUND:
                continue
            val = tab[i][j]
            jval = 0
            for di, dj, bit in NEIGHBOURS:
                if tab[i + di][j + dj] == val:
                    jval += bit
            if jval in (10, 40, 130, 160):
                tab[i][j] = BACKGROUND


def raster_bytes(run):
    return b"".join(bytes(row) for row in run.tab)


def descriptor_bytes(run, nomim1, credit=CREDIT_LINE):
    text = "%d\n%d\n%d\n%d\n%d\n%s\n" % (run.nb_lig, run.nb_col, 1, run.val_minimo,
                                           run.val_maximo, fmt_lf(run.pix_size))
    text += "\n input data : %s " % nomim1
    text += "\n\n Coordinates UTM :"
    text += "\n\tX min : %s Y min : %s " % (fmt_lf(run.min_x), fmt_lf(run.min_y))
    text += "\n\tX max : %s Y max : %s " % (fmt_lf(run.max_x), fmt_lf(run.max_y))
    text += "\n\n\t\t\t\t" + credit
    return crlf(text)


def slice_table_bytes(run):
    text = "".join(" %d %d \n" % (k, run.tabord[k]) for k in range(1, run.num_segment + 2))
    return crlf(text)


def convert(cvl_bytes, pix_size, interval_answers, nomim1, credit=CREDIT_LINE):
    """The whole conversion. Returns the Run with .raster, .descriptor and .slice_table bytes."""
    run = read_and_draw(cvl_bytes, pix_size)
    levels(run, interval_answers)
    classify(run)
    thin(run)
    run.raster = raster_bytes(run)
    run.descriptor = descriptor_bytes(run, nomim1, credit)
    run.slice_table = slice_table_bytes(run)
    return run


# ---------------------------------------------------------------------------------------------
# Console transcript


def banner():
    def row(inner):
        assert len(inner) == 57
        return "\n\t*" + inner + "*"

    blank = " " * 57
    credit = BANNER_CREDIT.rjust(53) + " " * 4  # ends at character 54 of the 59
    date = BANNER_DATE.rjust(54) + " " * 3  # ends at character 55
    title = " " * 18 + "ISOLINE_GRIDMAKER" + " " * 22
    rows = ["\n\t" + "*" * 59, row(blank), row(blank), row(title)]
    rows += [row(blank)] * 5
    rows += [row(credit), row(date), row(blank), "\n\t" + "*" * 59]
    return "".join(rows)


def dialogue_prompts(base_dir):
    """Banner and the prompts up to the pixel size, for a run whose contour file opens."""
    return (banner()
            + "\n\n Name of the File Folder located in the Directory %s : " % base_dir
            + "\n\n Name of the .cvl File (without extension .cvl) ? "
            + "\n\n Name of the output raster File (without extension _trdxf.raw) ? "
            + "\n\n Pixel Size (decimal value) ? ")


def treatment_transcript(run):
    text = "\n\n Treatment \n"
    text += "\n\n pix_size %s\n\n lines = %d columns = %d \n\n" % (
        fmt_lf(run.pix_size), run.nb_lig, run.nb_col)
    text += "\n Minimum of the dynamics = %s  n Maximum of the dynamics = %s " % (
        fmt_lf(run.min_dyn), fmt_lf(run.max_alt))
    text += "\n Define the altimetric interval (see original data) = "
    for count, refused in run.refused:
        text += "\n\n The total number of altimetric slices (% d) is too large " % count
        text += "\n Define another interval (multiple of %d) " % refused
    text += "\n\n Saving  \n\n"
    for i in range(run.nb_lig):
        if (i + 1) % 200 == 0:
            text += "\tline %d        \r       " % (i + 1)
    return text


def transcript(run, base_dir):
    """Standard output of a completed run, as bytes."""
    return crlf(dialogue_prompts(base_dir) + treatment_transcript(run))


# ---------------------------------------------------------------------------------------------


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("cvl")
    p.add_argument("--pixel-size", type=float, required=True)
    p.add_argument("--interval", action="append", required=True,
                   help="an interval answer; 'x' for one that is not an integer")
    p.add_argument("--folder", required=True)
    p.add_argument("--file", required=True)
    p.add_argument("--base", required=True)
    p.add_argument("--base-dir", default="images/")
    p.add_argument("--sep", default="/")
    p.add_argument("--credit", default=CREDIT_LINE)
    p.add_argument("--out", default=".")
    p.add_argument("--transcript")
    args = p.parse_args(argv)
    answers = [None if a == "x" else int(a) for a in args.interval]
    nomim1 = args.base_dir + args.folder + args.sep + args.file + ".cvl"
    with open(args.cvl, "rb") as f:
        data = f.read()
    run = convert(data, args.pixel_size, answers, nomim1, args.credit)
    os.makedirs(args.out, exist_ok=True)
    for suffix, content in (("_trdxf.raw", run.raster), ("_trdxf.txt", run.descriptor),
                            ("_trdxf_tab.txt", run.slice_table)):
        with open(os.path.join(args.out, args.base + suffix), "wb") as f:
            f.write(content)
    if args.transcript:
        with open(args.transcript, "wb") as f:
            f.write(transcript(run, args.base_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

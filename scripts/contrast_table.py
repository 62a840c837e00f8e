#!/usr/bin/env python3
"""Print the theme's contrast table in Markdown, one table per scheme.

The pairs and their colours come from tst_theme_contrast, which measures every pair the screens
draw from the theme (TEMBRIX_CONTRAST_TSV makes it write what it measured). The ratios are
computed again here from the colours, so the table does not take the test's word for them.

    scripts/contrast_table.py [--build BUILD_DIR] [--before TSV] [--after TSV]

Without --after it runs BUILD_DIR/tests/tst_theme_contrast (build/ by default). With --before
(a table the test wrote from an earlier theme) each row shows the ratio before and after.
"""

import argparse
import csv
import os
import pathlib
import subprocess
import sys
import tempfile


def luminance(hex_colour):
    def channel(v):
        c = v / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def ratio(fg, bg):
    a, b = sorted((luminance(fg), luminance(bg)))
    return (b + 0.05) / (a + 0.05)


def read(path):
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    return {(r["scheme"], r["element"]): r for r in rows}, [(r["scheme"], r["element"]) for r in rows]


def measure(build):
    binary = pathlib.Path(build) / "tests" / "tst_theme_contrast"
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp) / "after.tsv"
        env = dict(os.environ, TEMBRIX_CONTRAST_TSV=str(out), QT_QPA_PLATFORM="offscreen")
        subprocess.run([str(binary), "ratioOfKnownPairs"], env=env, check=True, stdout=subprocess.DEVNULL)
        return read(out)


def verdict(value, minimum, fg, bg):
    if minimum == 0:
        return "darker" if luminance(fg) < luminance(bg) else "**not darker**"
    text = f"{value:.2f}"
    return text if value >= minimum else f"**{text}**"


def cell(row):
    if row is None:
        return "", "", "(none)"
    value = ratio(row["foreground"], row["background"])
    return row["foreground"], row["background"], verdict(value, float(row["minimum"]), row["foreground"],
                                                         row["background"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(pathlib.Path(__file__).resolve().parent.parent / "build"))
    parser.add_argument("--before", help="a table the test wrote from an earlier theme")
    parser.add_argument("--after", help="a table the test wrote; the built test runs when absent")
    args = parser.parse_args()

    after, order = read(args.after) if args.after else measure(args.build)
    before = read(args.before)[0] if args.before else {}

    for scheme in dict.fromkeys(s for s, _ in order):
        print(f"\n### {scheme.capitalize()} scheme\n")
        if before:
            print("| Element | Min | Before fg / bg | Before | After fg / bg | After |")
            print("|---|---|---|---|---|---|")
        else:
            print("| Element | Min | Foreground | Background | Ratio |")
            print("|---|---|---|---|---|")
        for key in order:
            if key[0] != scheme:
                continue
            row = after[key]
            minimum = float(row["minimum"])
            need = "darker" if minimum == 0 else f"{minimum:g}:1"
            afg, abg, aval = cell(row)
            if before:
                bfg, bbg, bval = cell(before.get(key))
                pair_before = f"{bfg} / {bbg}" if bfg else ""
                print(f"| {key[1]} | {need} | {pair_before} | {bval} | {afg} / {abg} | {aval} |")
            else:
                print(f"| {key[1]} | {need} | {afg} | {abg} | {aval} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""One value of Tembrix's preference file, as the application stored it.

QSettings writes text values quoted, with C-style escapes (\\" \\\\ \\xNNNN); read() undoes that.
As a command: prefs.py FILE KEY prints the value.
"""
import configparser
import sys


def read(path, key):
    raw = configparser.RawConfigParser(strict=False, interpolation=None)
    raw.optionxform = str
    raw.read(path, encoding="utf-8")
    value = raw.get("General", key, fallback="")
    if value.startswith('"') and value.endswith('"'):
        value = value[1:-1]
    text, i = "", 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            n = value[i + 1]
            if n == "x":
                j = i + 2
                while j < len(value) and j < i + 6 and value[j] in "0123456789abcdefABCDEF":
                    j += 1
                text += chr(int(value[i + 2:j], 16))
                i = j
                continue
            text += {"n": "\n", "t": "\t", "r": "\r", "0": "\0"}.get(n, n)
            i += 2
            continue
        text += c
        i += 1
    return text


if __name__ == "__main__":
    print(read(sys.argv[1], sys.argv[2]))

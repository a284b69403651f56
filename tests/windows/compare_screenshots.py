#!/usr/bin/env python3
"""compare_screenshots.py LINUX_DIR WINDOWS_DIR: compares the window's pictures that
quobin-screenshot made on Linux with those quobin-screenshot.exe made under Wine, picture by
picture (the same file names in both folders, eight of them).

The rule: both pictures have the same width and height (so the same layout), and every pixel of
each is found in the other at the same column in the same row or one row above or below. A
line of text drawn one pixel row higher or lower passes; a control of another size, a moved
label, another face or another colour does not. Prints one line per picture and exits non-zero
when any picture differs by that rule or is missing. Reads the PNGs itself (8-bit RGB or RGBA,
not interlaced, as Qt writes them), so nothing beyond Python is needed.
"""
import os
import struct
import sys
import zlib

EXPECTED_PICTURES = 8
ROW_TOLERANCE = 1  # pixel rows a text line may sit higher or lower


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError(f"{path}: PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        # Every pixel as RGB: an opaque window's alpha carries nothing.
        rows.append([bytes(line[x * channels:x * channels + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def unmatched(a, b, height, width):
    """Pixels of `a` found in `b` neither in their own row nor within ROW_TOLERANCE of it."""
    count = 0
    for y in range(height):
        near = [b[yy] for yy in range(max(0, y - ROW_TOLERANCE), min(height, y + ROW_TOLERANCE + 1))]
        row = a[y]
        for x in range(width):
            if all(r[x] != row[x] for r in near):
                count += 1
    return count


def main():
    if len(sys.argv) != 3:
        print(__doc__.split("\n")[0], file=sys.stderr)
        return 2
    linux_dir, windows_dir = sys.argv[1:]
    names = sorted(n for n in os.listdir(linux_dir) if n.endswith(".png"))
    failures = 0
    if len(names) != EXPECTED_PICTURES:
        print(f"compare: {linux_dir} holds {len(names)} pictures, not {EXPECTED_PICTURES}")
        failures += 1
    for name in names:
        other = os.path.join(windows_dir, name)
        if not os.path.exists(other):
            print(f"{name}: missing under Wine")
            failures += 1
            continue
        lw, lh, lrows = read_png(os.path.join(linux_dir, name))
        ww, wh, wrows = read_png(other)
        if (lw, lh) != (ww, wh):
            print(f"{name}: {lw}x{lh} on Linux, {ww}x{wh} under Wine")
            failures += 1
            continue
        same = sum(1 for y in range(lh) for x in range(lw) if lrows[y][x] == wrows[y][x])
        off = unmatched(lrows, wrows, lh, lw) + unmatched(wrows, lrows, lh, lw)
        verdict = "same" if off == 0 else "DIFFERENT"
        print(f"{name}: {lw}x{lh}, {lw * lh - same} pixels not equal in place, "
              f"{off} not within {ROW_TOLERANCE} row: {verdict}")
        failures += off != 0
    print(f"compare: {len(names) - failures} of {len(names)} pictures match")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""compare_screenshots.py LINUX_DIR WINDOWS_DIR [KNOWN...]: compares the window's pictures
that quobin-screenshot made on Linux with those quobin-screenshot.exe made under Wine, picture by
picture (the same file names in both folders, eight of them).

The rule: both pictures have the same width and height (so the same layout). Everything the
toolkit draws (controls, frames, their texts in the window's bitmap faces) must be the same
pixel for pixel, except that a pixel may be found instead one row above or below in the same
column (a line of text drawn one pixel row higher or lower passes; a control of another size, a
moved label, another face or another colour does not). The circuit drawing of the start panel
is a bitmap that the SVG renderer draws with antialiased outline text, whose edge pixels the
two builds' font rasterisers shade differently; inside it, every 3x3 block of pixels must have
the same mean colour within BLOCK_TOLERANCE in each channel (the same face at the same size and
place passes, with a worst block near 18; another face, a missing label or a dropped umlaut
differs by well over 100).

Prints one line per picture, with the bounding box of what differs, and exits non-zero when any
picture differs by that rule or is missing, except those named as KNOWN (file names): they are
reported, and do not fail the comparison. Reads the PNGs itself (8-bit RGB or RGBA, not
interlaced, as Qt writes them), so nothing beyond Python is needed.
"""
import os
import struct
import sys
import zlib

EXPECTED_PICTURES = 8
ROW_TOLERANCE = 1  # pixel rows a text line may sit higher or lower
# The circuit drawing (gui/circuit.h: kCircuitWidth x kCircuitHeight), found in the Linux picture
# as the white rectangle of that size, and the tolerance of a 3x3 block's mean colour inside it.
CIRCUIT_WIDTH = 417
CIRCUIT_HEIGHT = 291
WHITE = b"\xff\xff\xff"
BLOCK = 3
BLOCK_TOLERANCE = 32  # of 255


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


def find_circuit(rows, width, height):
    """The drawing's top-left corner: the first row holding a white run of exactly the drawing's
    width, where the rectangle of the drawing's size below it has a white border (the drawing's
    margin). None when the picture holds no such rectangle."""
    for y in range(height - CIRCUIT_HEIGHT + 1):
        run = 0
        for x in range(width + 1):
            if x < width and rows[y][x] == WHITE:
                run += 1
                continue
            if run == CIRCUIT_WIDTH:
                left, right, bottom = x - CIRCUIT_WIDTH, x - 1, y + CIRCUIT_HEIGHT - 1
                if all(rows[bottom][i] == WHITE for i in range(left, right + 1)) and all(
                        rows[j][left] == WHITE and rows[j][right] == WHITE
                        for j in range(y, bottom + 1)):
                    return left, y
            run = 0
    return None


def unmatched(a, b, height, width, skip):
    """Pixels of `a` found in `b` neither in their own row nor within ROW_TOLERANCE of it,
    outside the rectangle `skip` (x, y, w, h or None), as a list of (x, y)."""
    found = []
    for y in range(height):
        near = [b[yy] for yy in range(max(0, y - ROW_TOLERANCE), min(height, y + ROW_TOLERANCE + 1))]
        row = a[y]
        for x in range(width):
            if skip and skip[0] <= x < skip[0] + skip[2] and skip[1] <= y < skip[1] + skip[3]:
                continue
            if all(r[x] != row[x] for r in near):
                found.append((x, y))
    return found


def block_differences(a, b, left, top):
    """Inside the drawing at (left, top): the worst difference of a 3x3 block's mean colour in
    any channel, and the top-left corners (x, y) of the blocks beyond BLOCK_TOLERANCE."""
    worst, over = 0.0, []
    for y in range(top, top + CIRCUIT_HEIGHT - BLOCK + 1):
        for x in range(left, left + CIRCUIT_WIDTH - BLOCK + 1):
            for c in range(3):
                sa = sum(a[y + i][x + j][c] for i in range(BLOCK) for j in range(BLOCK))
                sb = sum(b[y + i][x + j][c] for i in range(BLOCK) for j in range(BLOCK))
                d = abs(sa - sb) / (BLOCK * BLOCK)
                worst = max(worst, d)
                if d > BLOCK_TOLERANCE:
                    over.append((x, y))
                    break
    return worst, over


def box(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return f"x {min(xs)}-{max(xs)}, y {min(ys)}-{max(ys)}"


def main():
    if len(sys.argv) < 3:
        print(__doc__.split("\n")[0], file=sys.stderr)
        return 2
    linux_dir, windows_dir, known = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    names = sorted(n for n in os.listdir(linux_dir) if n.endswith(".png"))
    failures, matched = 0, 0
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
            failures += name not in known
            continue
        same = sum(1 for y in range(lh) for x in range(lw) if lrows[y][x] == wrows[y][x])
        circuit = find_circuit(lrows, lw, lh)
        skip = (circuit[0], circuit[1], CIRCUIT_WIDTH, CIRCUIT_HEIGHT) if circuit else None
        off = unmatched(lrows, wrows, lh, lw, skip) + unmatched(wrows, lrows, lh, lw, skip)
        line = (f"{name}: {lw}x{lh}, {lw * lh - same} pixels not equal in place; "
                f"outside the drawing {len(off)} not within {ROW_TOLERANCE} row"
                + (f" ({box(off)})" if off else ""))
        blocks = []
        if circuit:
            worst, blocks = block_differences(lrows, wrows, *circuit)
            line += (f"; the drawing at {circuit[0]},{circuit[1]}: worst 3x3 block {worst:.1f}, "
                     f"{len(blocks)} blocks beyond {BLOCK_TOLERANCE}"
                     + (f" ({box(blocks)})" if blocks else ""))
        if not off and not blocks:
            matched += 1
            verdict = "same" + (" (named as a known difference, but it matches)" if name in known else "")
        else:
            verdict = "DIFFERENT" + (" (a known difference)" if name in known else "")
            failures += name not in known
        print(f"{line}: {verdict}")
    print(f"compare: {matched} of {len(names)} pictures match")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Draws the editor's artwork: the logo banner, the two moth masks and the header icons.

Run from anywhere; writes next to this script. Standard library only, so the files can be
regenerated on any machine and the output is byte-for-byte the same each time.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, rgba_rows):
    """rgba_rows: a list of bytearrays, each width * 4 bytes."""
    raw = bytearray()
    for row in rgba_rows:
        raw.append(0)
        raw.extend(row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


# --- Banner -------------------------------------------------------------------------------------

GLYPHS = {
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10101", "10011", "10001", "10001"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
}

BANNER_W, BANNER_H = 1584, 458
GROUND = (4, 6, 14)
CYAN = (85, 229, 255)
VIOLET = (157, 120, 255)
MAGENTA = (255, 84, 221)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def ink_colour(u):
    """Left to right: cyan, violet, magenta."""
    return mix(CYAN, VIOLET, u * 2) if u < 0.5 else mix(VIOLET, MAGENTA, (u - 0.5) * 2)


def banner():
    word = "QUENDRAL"
    cell = 24
    cols = len(word) * 6 - 1
    lit = set()
    for i, letter in enumerate(word):
        for r, bits in enumerate(GLYPHS[letter]):
            for c, bit in enumerate(bits):
                if bit == "1":
                    lit.add((i * 6 + c, r))

    text_w, text_h = cols * cell, 7 * cell
    ox = (BANNER_W - text_w) // 2
    oy = (BANNER_H - text_h) // 2 - 26
    thread_y = oy + text_h + 34
    glow_sigma2 = (cell * 0.9) ** 2

    rows = []
    for y in range(BANNER_H):
        row = bytearray(BANNER_W * 4)
        for x in range(BANNER_W):
            r, g, b = GROUND
            u = min(max((x - ox) / text_w, 0.0), 1.0)
            colour = ink_colour(u)

            # The wordmark: rounded cells with a soft glow around them.
            fx, fy = (x - ox) / cell, (y - oy) / cell
            if -3 <= fx <= cols + 3 and -3 <= fy <= 10:
                cx, cy = int(math.floor(fx)), int(math.floor(fy))
                glow = 0.0
                for dy in (-1, 0, 1):
                    for dx in (-1, 0, 1):
                        if (cx + dx, cy + dy) in lit:
                            mx = (cx + dx + 0.5) * cell + ox
                            my = (cy + dy + 0.5) * cell + oy
                            d2 = (x - mx) ** 2 + (y - my) ** 2
                            glow += math.exp(-d2 / glow_sigma2)
                glow = min(glow * 0.33, 0.6)
                r, g, b = mix((r, g, b), colour, glow)
                if (cx, cy) in lit:
                    ix, iy = x - ox - cx * cell, y - oy - cy * cell
                    edge = min(ix, iy, cell - 1 - ix, cell - 1 - iy)
                    if edge >= 2:
                        shine = 1.0 - 0.35 * (iy / cell)
                        core = mix(colour, (255, 255, 255), 0.45 * shine)
                        r, g, b = mix((r, g, b), core, 1.0 if edge >= 3 else 0.6)

            # A woven thread under the word: two strands crossing every 12 pixels.
            if ox <= x <= ox + text_w:
                for phase in (0.0, math.pi):
                    sy = thread_y + 5 * math.sin(x * math.pi / 12 + phase)
                    d = abs(y - sy)
                    if d < 3.0:
                        a = (1.0 - d / 3.0) * 0.85
                        r, g, b = mix((r, g, b), mix(colour, (255, 255, 255), 0.3), a)

            row[x * 4:x * 4 + 4] = bytes((int(r + 0.5), int(g + 0.5), int(b + 0.5), 255))
        rows.append(row)
    write_png(os.path.join(HERE, "QuendralBanner.png"), BANNER_W, BANNER_H, rows)


# --- Moths --------------------------------------------------------------------------------------

def inside_ellipse(x, y, cx, cy, rx, ry, angle):
    ca, sa = math.cos(angle), math.sin(angle)
    dx, dy = x - cx, y - cy
    u = (dx * ca + dy * sa) / rx
    v = (-dx * sa + dy * ca) / ry
    return u * u + v * v <= 1.0


def moth(path, open_wings):
    """A moth seen from above, head up: wings spread to the sides, or folded back into a tent."""
    size, ss = 128, 4
    c = size / 2
    if open_wings:
        # (centre x offset, centre y, radius along, radius across, tilt) per wing on the right side
        wings = [(27, c - 10, 29, 17, -0.38), (19, c + 17, 19, 13, 0.55)]
    else:
        wings = [(10, c + 10, 11, 34, 0.30), (15, c + 18, 9, 22, 0.42)]
    rows = []
    for y in range(size):
        row = bytearray(size * 4)
        for x in range(size):
            hits = 0
            for sy in range(ss):
                for sx in range(ss):
                    px = x + (sx + 0.5) / ss
                    py = y + (sy + 0.5) / ss
                    hit = inside_ellipse(px, py, c, c + 6, 5.5, 28, 0)              # body
                    hit = hit or inside_ellipse(px, py, c, c - 25, 6.5, 6.5, 0)     # head
                    for side in (-1, 1):
                        if hit:
                            break
                        for dx, cy, rx, ry, tilt in wings:
                            if inside_ellipse(px, py, c + side * dx, cy, rx, ry, side * tilt):
                                hit = True
                                break
                        # Antennae: thin curves up and out from the head.
                        t = (c - 30 - py) / 20
                        if not hit and 0 <= t <= 1:
                            ax = c + side * (3 + 12 * t * t + 3 * t)
                            hit = abs(px - ax) < 1.2 or (t > 0.92 and abs(px - ax) < 2.4)
                    hits += 1 if hit else 0
            a = int(255 * hits / (ss * ss) + 0.5)
            row[x * 4:x * 4 + 4] = bytes((255, 255, 255, a))
        rows.append(row)
    write_png(path, size, size, rows)


# --- Icons --------------------------------------------------------------------------------------

NAVY = "#1C274C"

ICONS = {
    # Outlined question mark: the help button's normal state.
    "help_question_active.svg": f"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="{NAVY}" fill-rule="evenodd" d="M12 1.5C6.2 1.5 1.5 6.2 1.5 12S6.2 22.5 12 22.5 22.5 17.8 22.5 12 17.8 1.5 12 1.5ZM12 3.3C16.8 3.3 20.7 7.2 20.7 12S16.8 20.7 12 20.7 3.3 16.8 3.3 12 7.2 3.3 12 3.3Z"/>
  <path fill="{NAVY}" d="M8.6 9.4C8.6 7.4 10.1 6 12 6S15.4 7.3 15.4 9.1C15.4 10.6 14.5 11.3 13.6 11.9 12.9 12.4 12.9 12.7 12.9 13.5L11.1 13.5C11.1 12.2 11.4 11.5 12.5 10.7 13.2 10.2 13.6 9.9 13.6 9.1 13.6 8.3 12.9 7.8 12 7.8S10.4 8.4 10.4 9.4Z"/>
  <path fill="{NAVY}" d="M12 15.2C12.7 15.2 13.2 15.7 13.2 16.4S12.7 17.6 12 17.6 10.8 17.1 10.8 16.4 11.3 15.2 12 15.2Z"/>
</svg>
""",
    # Filled disc with the question mark cut out: the help button while it is on.
    "help_question_normal.svg": f"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="{NAVY}" fill-rule="evenodd" d="M12 1.5C6.2 1.5 1.5 6.2 1.5 12S6.2 22.5 12 22.5 22.5 17.8 22.5 12 17.8 1.5 12 1.5ZM8.6 9.4L10.4 9.4C10.4 8.4 11.1 7.8 12 7.8S13.6 8.3 13.6 9.1C13.6 9.9 13.2 10.2 12.5 10.7 11.4 11.5 11.1 12.2 11.1 13.5L12.9 13.5C12.9 12.7 12.9 12.4 13.6 11.9 14.5 11.3 15.4 10.6 15.4 9.1 15.4 7.3 13.9 6 12 6S8.6 7.4 8.6 9.4ZM12 15.2C11.3 15.2 10.8 15.7 10.8 16.4S11.3 17.6 12 17.6 13.2 17.1 13.2 16.4 12.7 15.2 12 15.2Z"/>
</svg>
""",
    # Square frame with an arrow turning back to the left.
    "undo_left_square.svg": f"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="{NAVY}" fill-rule="evenodd" d="M2 2L22 2 22 22 2 22ZM3.8 3.8L3.8 20.2 20.2 20.2 20.2 3.8Z"/>
  <path fill="{NAVY}" d="M6 10L10 6 10 8.9 13 8.9C15.8 8.9 17.8 11 17.8 13.6S15.8 18.2 13 18.2L9 18.2 9 16.4 13 16.4C14.8 16.4 16 15.2 16 13.6S14.8 10.7 13 10.7L10 10.7 10 14Z"/>
</svg>
""",
    # Rounded square frame with an arrow turning on to the right.
    "undo_right_round_square.svg": f"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="{NAVY}" fill-rule="evenodd" d="M6 2L18 2C20.2 2 22 3.8 22 6L22 18C22 20.2 20.2 22 18 22L6 22C3.8 22 2 20.2 2 18L2 6C2 3.8 3.8 2 6 2ZM6 3.8C4.8 3.8 3.8 4.8 3.8 6L3.8 18C3.8 19.2 4.8 20.2 6 20.2L18 20.2C19.2 20.2 20.2 19.2 20.2 18L20.2 6C20.2 4.8 19.2 3.8 18 3.8Z"/>
  <path fill="{NAVY}" d="M18 10L14 6 14 8.9 11 8.9C8.2 8.9 6.2 11 6.2 13.6S8.2 18.2 11 18.2L15 18.2 15 16.4 11 16.4C9.2 16.4 8 15.2 8 13.6S9.2 10.7 11 10.7L14 10.7 14 14Z"/>
</svg>
""",
    # A die showing five.
    "dice_2.svg": f"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="{NAVY}" fill-rule="evenodd" d="M6 2L18 2C20.2 2 22 3.8 22 6L22 18C22 20.2 20.2 22 18 22L6 22C3.8 22 2 20.2 2 18L2 6C2 3.8 3.8 2 6 2ZM6 3.8C4.8 3.8 3.8 4.8 3.8 6L3.8 18C3.8 19.2 4.8 20.2 6 20.2L18 20.2C19.2 20.2 20.2 19.2 20.2 18L20.2 6C20.2 4.8 19.2 3.8 18 3.8Z"/>
  <circle fill="{NAVY}" cx="8" cy="8" r="1.6"/>
  <circle fill="{NAVY}" cx="16" cy="8" r="1.6"/>
  <circle fill="#000000" cx="12" cy="12" r="1.6"/>
  <circle fill="{NAVY}" cx="8" cy="16" r="1.6"/>
  <circle fill="{NAVY}" cx="16" cy="16" r="1.6"/>
</svg>
""",
    # A ring around a warm dot.
    "circle_heat.svg": f"""<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">
  <path fill="{NAVY}" fill-rule="evenodd" d="M12 2C6.5 2 2 6.5 2 12S6.5 22 12 22 22 17.5 22 12 17.5 2 12 2ZM12 3.8C16.5 3.8 20.2 7.5 20.2 12S16.5 20.2 12 20.2 3.8 16.5 3.8 12 7.5 3.8 12 3.8Z"/>
  <circle fill="#000000" cx="12" cy="12" r="4.5"/>
</svg>
""",
}


def icons():
    for name, text in ICONS.items():
        with open(os.path.join(HERE, name), "w", encoding="ascii", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    icons()
    moth(os.path.join(HERE, "QuenMoth_rest.png"), False)
    moth(os.path.join(HERE, "QuenMoth_open.png"), True)
    banner()

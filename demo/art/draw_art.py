#!/usr/bin/env python3
"""Draws the demo's pictures as readable sprite sheets (JSON rows of colour keys).

    draw_art.py [OUTDIR]      (default: the folder of this script)

Writes sprites.json (the game's sprites and the sprite font), tiles.json (the level's tile
set), back.json (the under-layer's tile set), loading.json (the loading animation) and
splash.json (the splash picture). The
package builder turns each sheet into a PNG (type "sheetpng"); the tools test checks that the
committed sheets are what this script draws.
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

COLORS = {
    "k": [20, 16, 32],      # outline
    "w": [250, 250, 240],   # white
    "y": [255, 214, 64],    # gold
    "o": [230, 140, 30],    # orange
    "r": [220, 50, 60],     # red
    "m": [140, 30, 60],     # dark red
    "g": [80, 190, 70],     # grass
    "G": [40, 120, 50],     # dark grass
    "b": [150, 100, 60],    # dirt
    "B": [100, 64, 40],     # dark dirt
    "s": [150, 150, 170],   # stone
    "S": [96, 96, 120],     # dark stone
    "c": [70, 170, 230],    # sky blue (player)
    "C": [30, 90, 170],     # dark blue
    "p": [250, 200, 170],   # skin
    "v": [120, 80, 200],    # violet
    "V": [70, 40, 130],     # dark violet
    "l": [180, 220, 255],   # light sky
    "h": [130, 190, 240],   # hills light
    "H": [90, 150, 210],    # hills dark
    "n": [40, 50, 110],     # night sky
    "N": [30, 36, 80],      # deeper sky
    "d": [60, 80, 150],     # horizon
}

# ---- the sprite font: 5 x 7 capitals, digits and a few signs, a shadow drawn below right ----

GLYPHS = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "J": ["..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "3": ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    ":": [".", "#", ".", ".", ".", "#", "."],
    ".": [".", ".", ".", ".", ".", ".", "#"],
    "!": ["#", "#", "#", "#", "#", ".", "#"],
    "-": ["....", "....", "....", "####", "....", "....", "...."],
    ">": ["#...", ".#..", "..#.", "...#", "..#.", ".#..", "#..."],
    "<": ["...#", "..#.", ".#..", "#...", ".#..", "..#.", "...#"],
    "/": ["....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."],
    "?": [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    "'": ["#", "#", ".", ".", ".", ".", "."],
}


def shadowed(rows, ink, shade):
    """The glyph in ink with a one-pixel shadow below and to the right."""
    h = len(rows) + 1
    w = max(len(r) for r in rows) + 1
    grid = [["."] * w for _ in range(h)]
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "#":
                grid[y + 1][x + 1] = shade
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch == "#":
                grid[y][x] = ink
    return ["".join(r) for r in grid]


def scaled(rows, n):
    return ["".join(ch * n for ch in row) for row in rows for _ in range(n)]


# ---- game sprites ----

PLAYER = [
    "....kkkkkk......",
    "...kccccccck....",
    "..kcccccccccк...",
    "..kccwwkccwwk...",
    "..kccwkkccwkk...",
    "..kcccccccccck..",
    "..kcppppppppck..",
    "...kpppkkpppk...",
    "....kpppppppk...",
    ".....kkkkkkk....",
    "....kCCCCCCCk...",
    "...kCCcCCCcCCk..",
    "...kCCCCCCCCCk..",
    "....kCCCCCCCk...",
]
PLAYER = [r.replace("к", "k") for r in PLAYER]
LEGS = {
    "stand": ["....kCk..kCk....", "....kkk..kkk...."],
    "walk1": ["...kCk....kCk...", "...kkk....kkk..."],
    "walk2": [".....kCkkCk.....", ".....kkkkkk....."],
    "jump": ["...kCk......kCk.", "..kkk........kkk"],
}


def player_frame(legs):
    return PLAYER + LEGS[legs]


def circle_sprite(size, fn):
    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = ""
        for x in range(size):
            row += fn(x - c, y - c)
        rows.append(row)
    return rows


def coin_frame(phase):
    # A spinning coin: its width follows cos of the phase.
    half_w = [5.5, 4.0, 1.5, 4.0][phase]
    rows = []
    for y in range(12):
        dy = (y - 5.5) / 5.5
        row = ""
        for x in range(12):
            dx = (x - 5.5) / half_w
            d = dx * dx + dy * dy
            if d <= 0.55:
                row += "w" if (phase != 2 and -0.7 < dx < -0.2 and dy < -0.2) else "y"
            elif d <= 1.0:
                row += "o"
            elif d <= 1.35 and half_w > 2:
                row += "k"
            else:
                row += "."
        rows.append(row)
    return rows


def spike_frame(phase):
    def px(dx, dy):
        d = math.hypot(dx, dy)
        a = math.atan2(dy, dx) + phase * math.pi / 8
        spike = 0.5 + 0.5 * math.cos(a * 8)
        if d < 4.2:
            return "w" if (dx < -1 and dy < -1 and d < 3.2) else "r"
        if d < 5.2:
            return "m"
        if d < 5.2 + 2.3 * spike:
            return "k" if d > 4.5 + 2.3 * spike else "S"
        return "."
    return circle_sprite(16, px)


def bat_frame(phase):
    up = [
        "k..............k",
        "kk............kk",
        "kvk..........kvk",
        "kvvk..kkkk..kvvk",
        "kvvvkkvvvvkkvvvk",
        ".kvvvvwkkwvvvvk.",
        "..kvvvvvvvvvvk..",
        "...kkkvvvvkkk...",
        "......kVVk......",
        ".......kk.......",
    ]
    down = [
        "................",
        "................",
        "......kkkk......",
        "....kkvvvvkk....",
        "..kkvvwkkwvvkk..",
        ".kvvvvvvvvvvvvk.",
        "kvvvkkvvvvkkvvvk",
        "kvvk..kVVk..kvvk",
        "kvk....kk....kvk",
        "kk............kk",
    ]
    return up if phase == 0 else down


HEART = [
    ".kk.kk.",
    "krrkrrk",
    "krwrrrk",
    "krrrrrk",
    ".krrrk.",
    "..krk..",
    "...k...",
]

CURSOR = shadowed([
    "#....",
    "##...",
    "###..",
    "####.",
    "###..",
    "##...",
    "#....",
], "y", "k")

SPARKLE = [
    ["...w...", "...w...", "..www..", "wwwywww", "..www..", "...w...", "...w..."],
    [".......", "...y...", "..ywy..", ".ywwwy.", "..ywy..", "...y...", "......."],
    [".......", ".......", "...y...", "..yoy..", "...y...", ".......", "......."],
]

TITLE_TEXT = "STAR HOP"


def title_logo():
    """The title in the font, three times as large, gold with a dark outline."""
    rows = [""] * 7
    for ch in TITLE_TEXT:
        g = GLYPHS.get(ch, ["....."] * 7)
        for y in range(7):
            rows[y] += g[y] + "."
    big = scaled(rows, 3)
    h, w = len(big), len(big[0])
    grid = [["."] * (w + 2) for _ in range(h + 2)]
    for y in range(h):
        for x in range(w):
            if big[y][x] == "#":
                for ddy in (0, 1, 2):
                    for ddx in (0, 1, 2):
                        grid[y + ddy][x + ddx] = "k"
    for y in range(h):
        for x in range(w):
            if big[y][x] == "#":
                grid[y + 1][x + 1] = "y" if y < h // 2 else "o"
    return ["".join(r) for r in grid]


def sprite(rows, anchor, flip=0):
    """A sheet sprite; its anchor is the pixel of the rows that lands on the drawing position."""
    s = {"rows": rows, "anchor": list(anchor)}
    if flip:
        s["flip"] = flip
    return s


# Sprite numbers the scripts use (demo/scripts/common.asm repeats them as constants).
DIGIT_PLACES = 6     # score digits drawn by one object: sprite DIGITS + place * 10 + digit
DIGIT_STEP = 7       # pixels between digit places


def game_sheet():
    sprites = []
    # 0-3 player facing right, 4-7 facing left: stand, walk, walk, jump. The anchor puts the
    # position at the middle of the feet.
    for flip in (0, 1):
        for legs in ("stand", "walk1", "walk2", "jump"):
            sprites.append(sprite(player_frame(legs), (8, 15), flip))
    # 8-11 coin, 12-13 spiked ball, 14-15 bat, all centred on the position.
    for p in range(4):
        sprites.append(sprite(coin_frame(p), (6, 6)))
    for p in range(2):
        sprites.append(sprite(spike_frame(p), (8, 8)))
    for p in range(2):
        sprites.append(sprite(bat_frame(p), (8, 5)))
    # 16-18 sparkle when a coin is taken.
    for rows in SPARKLE:
        sprites.append(sprite(rows, (3, 3)))
    # 19 menu cursor, 20 title logo (centred).
    sprites.append(sprite(CURSOR, (0, 0)))
    logo = title_logo()
    sprites.append(sprite(logo, (len(logo[0]) // 2, 0)))
    # 21-23 lives: hearts in three places from the left edge.
    for place in range(3):
        sprites.append(sprite(HEART, (-place * 9, 0)))
    # 24..: digits in places 0..5, each place DIGIT_STEP pixels right of the one before.
    for place in range(DIGIT_PLACES):
        for d in range(10):
            sprites.append(sprite(shadowed(GLYPHS[str(d)], "w", "k"), (-place * DIGIT_STEP, 0)))
    return {"colors": COLORS, "runs": "plain", "sprites": sprites}


def font_sheet():
    chars = {}
    for ch, rows in GLYPHS.items():
        chars[ch] = {"rows": shadowed(rows, "w", "k"), "anchor": [0, 0]}
    # The space is as wide as a letter; an empty glyph would have no advance.
    chars[" "] = {"rows": ["....", "...."], "anchor": [0, 0]}
    return {"colors": COLORS, "runs": "plain", "glyphs": {"count": 192, "chars": chars}}


# ---- tiles: 16 x 16, one row; tile 0 is empty (the under-layer shows through) ----

def tile(fn):
    return ["".join(fn(x, y) for x in range(16)) for y in range(16)]


def noise(x, y, seed):
    return ((x * 73856093) ^ (y * 19349663) ^ (seed * 83492791)) % 7


def grass_top(x, y):
    edge = 3 + (1 if (x * 5) % 7 < 2 else 0)
    if y < edge - 1:
        return "." if y < edge - 2 or x % 3 else "g"
    if y < edge:
        return "g"
    if y < edge + 2:
        return "G" if (x + y) % 4 == 0 else "g"
    return dirt(x, y)


def dirt(x, y):
    n = noise(x, y, 1)
    return "B" if n == 0 or (n == 1 and y % 2) else "b"


def brick(x, y):
    if y % 8 == 7 or (x + (4 if (y // 8) % 2 else 0)) % 16 == 0:
        return "S"
    return "s" if noise(x, y, 2) else "l"


def stone_top(x, y):
    if y == 0:
        return "k"
    if y == 1:
        return "w"
    return brick(x, y)


def bridge(x, y):
    if y < 2:
        return "B" if y == 1 else "o"
    if y < 6:
        return "b" if x % 8 not in (0, 7) else "B"
    if y == 6:
        return "B"
    return "."


def flower(x, y):
    stem = 7 <= x <= 8 and y >= 9
    if stem:
        return "G"
    dx, dy = x - 7.5, y - 6.5
    if dx * dx + dy * dy < 3:
        return "y"
    if dx * dx + dy * dy < 10:
        return "r"
    return "."


def tiles_sheet():
    drawn = [
        tile(lambda x, y: "."),   # 0 empty
        tile(grass_top),          # 1 grass
        tile(dirt),               # 2 dirt
        tile(brick),              # 3 brick
        tile(stone_top),          # 4 stone ledge
        tile(bridge),             # 5 wooden bridge
        tile(flower),             # 6 flower (decoration)
    ]
    rows = ["".join(t[y] for t in drawn) for y in range(16)]
    return {"colors": COLORS, "runs": "plain", "sprites": [{"rows": rows}]}


# ---- under-layer: sky, clouds and hills ----

def sky(y0):
    """Sky of the upper (y0 = 0) or lower (y0 = 16) band of a dither between two blues."""
    def fn(x, y):
        if y0 == 0:
            return "N"
        if y0 == 16:
            return "n"
        # y0 = 8: the dither from the upper blue to the lower one.
        level = y * 17 // 16
        return "n" if ((x * 7 + y * 3) % 17) < level else "N"
    return fn


def horizon(x, y):
    level = y * 17 // 16
    return "d" if ((x * 7 + y * 3) % 17) < level else "n"


def cloud(x, y):
    d1 = ((x - 5) / 5.0) ** 2 + ((y - 9) / 4.0) ** 2
    d2 = ((x - 10) / 5.0) ** 2 + ((y - 8) / 5.0) ** 2
    if d1 < 1 or d2 < 1:
        return "w" if y < 9 else "l"
    return sky(0)(x, y)


def hill(shape):
    def fn(x, y):
        top = shape(x)
        if y < top:
            return "d"
        if y < top + 2:
            return "h"
        return "H" if (x + y) % 5 else "h"
    return fn


def star(x, y):
    if (x, y) in ((4, 5), (11, 11)):
        return "w"
    if (x, y) in ((3, 5), (5, 5), (4, 4), (4, 6)):
        return "l"
    return sky(0)(x, y)


def back_sheet():
    drawn = [
        tile(sky(0)),                                   # 0 high sky
        tile(star),                                     # 1 stars
        tile(cloud),                                    # 2 cloud
        tile(sky(16)),                                  # 3 low sky
        tile(hill(lambda x: 15 - x)),                   # 4 hill rising
        tile(hill(lambda x: 0)),                        # 5 hill body
        tile(hill(lambda x: x)),                        # 6 hill falling
        tile(lambda x, y: "H" if (x + y) % 5 else "h"),  # 7 hill inside
        tile(sky(8)),                                   # 8 upper to lower sky
        tile(horizon),                                  # 9 lower sky to the horizon
        tile(lambda x, y: "d"),                         # 10 horizon
    ]
    rows = ["".join(t[y] for t in drawn) for y in range(16)]
    return {"colors": COLORS, "runs": "plain", "sprites": [{"rows": rows}]}


def loading_sheet():
    # A gold star turning in eight steps.
    frames = []
    for p in range(8):
        def px(dx, dy, p=p):
            d = math.hypot(dx, dy)
            a = math.atan2(dy, dx) + p * math.pi / 20
            r = 4 + 6 * (0.5 + 0.5 * math.cos(a * 5)) ** 2
            if d < r - 1.2:
                return "y" if d > 2 else "w"
            if d < r:
                return "o"
            return "."
        frames.append(sprite(circle_sprite(22, px), (11, 11)))
    return {"colors": COLORS, "runs": "plain", "sprites": frames}


def splash_sheet():
    """The splash picture: the title and, below it, who made it, in the font."""
    logo = title_logo()
    words = "A CORVELLO DEMO"
    rows = [""] * 8
    for ch in words:
        g = shadowed(GLYPHS[ch], "w", "k") if ch in GLYPHS else ["....."] * 8
        for y in range(8):
            rows[y] += g[y].ljust(len(g[0]), ".") + "."
    width = max(len(logo[0]), len(rows[0]))
    picture = [r.center(width, ".") for r in logo] + ["." * width] * 10 + [r.center(width, ".") for r in rows]
    return {"colors": COLORS, "runs": "plain", "sprites": [{"rows": picture}]}


SHEETS = {
    "sprites.json": game_sheet,
    "font.json": font_sheet,
    "tiles.json": tiles_sheet,
    "back.json": back_sheet,
    "loading.json": loading_sheet,
    "splash.json": splash_sheet,
}


def render(name):
    sheet = SHEETS[name]()
    # One sprite a line keeps the rows readable in the committed file.
    out = ["{"]
    out.append(' "colors": ' + json.dumps(sheet["colors"]) + ",")
    out.append(' "runs": "plain",')
    if "glyphs" in sheet:
        out.append(' "glyphs": {"count": 192, "chars": {')
        items = list(sheet["glyphs"]["chars"].items())
        for i, (ch, s) in enumerate(items):
            sep = "," if i + 1 < len(items) else ""
            out.append("  " + json.dumps(ch) + ": {\"anchor\": " + json.dumps(s["anchor"]) + ", \"rows\": [")
            out.extend("    " + json.dumps(r) + ("," if j + 1 < len(s["rows"]) else "") for j, r in enumerate(s["rows"]))
            out.append("  ]}" + sep)
        out.append(" }}")
    else:
        out.append(' "sprites": [')
        for i, s in enumerate(sheet["sprites"]):
            sep = "," if i + 1 < len(sheet["sprites"]) else ""
            head = {k: v for k, v in s.items() if k != "rows"}
            out.append("  {" + ", ".join(json.dumps(k) + ": " + json.dumps(v) for k, v in head.items())
                       + (", " if head else "") + "\"rows\": [")
            out.extend("    " + json.dumps(r) + ("," if j + 1 < len(s["rows"]) else "") for j, r in enumerate(s["rows"]))
            out.append("  ]}" + sep)
        out.append(" ]")
    out.append("}")
    return "\n".join(out) + "\n"


def main(argv):
    outdir = argv[1] if len(argv) > 1 else HERE
    for name in SHEETS:
        with open(os.path.join(outdir, name), "w", encoding="utf-8") as f:
            f.write(render(name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

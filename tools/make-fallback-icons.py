#!/usr/bin/env python3
"""Draws the program's own icons, used where the desktop's icon theme has none.

Run from the top of the tree: tools/make-fallback-icons.py (writes resources/icons/*.png).
"""
import os
import struct
import zlib

SIZE = 32


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(sum((p for p in row), ())) for row in pixels)
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def canvas():
    return [[(0, 0, 0, 0) for _ in range(SIZE)] for _ in range(SIZE)]


def rect(c, x0, y0, x1, y1, colour, border=None):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = border and (x in (x0, x1) or y in (y0, y1))
            c[y][x] = border if edge else colour


def folder(c, colour=(98, 160, 234, 255)):
    dark = tuple(int(v * 0.7) for v in colour[:3]) + (255,)
    rect(c, 3, 6, 13, 9, colour, dark)
    rect(c, 3, 9, 28, 26, colour, dark)


def document(c):
    rect(c, 7, 3, 24, 28, (250, 250, 250, 255), (120, 120, 120, 255))
    for y in (9, 13, 17, 21):
        rect(c, 10, y, 21, y, (170, 170, 170, 255))


def emblem_link(c):
    rect(c, 18, 18, 29, 29, (255, 255, 255, 255), (60, 60, 60, 255))
    for i in range(6):
        c[26 - i][21 + i] = (30, 30, 30, 255)
    rect(c, 24, 21, 26, 21, (30, 30, 30, 255))
    rect(c, 26, 21, 26, 23, (30, 30, 30, 255))


def machine(c):
    rect(c, 3, 4, 28, 21, (60, 60, 70, 255), (40, 40, 40, 255))
    rect(c, 5, 6, 26, 19, (120, 170, 230, 255))
    rect(c, 12, 22, 19, 24, (90, 90, 90, 255))
    rect(c, 7, 25, 24, 27, (120, 120, 120, 255))


def disk(c, colour=(150, 150, 160, 255)):
    rect(c, 3, 10, 28, 22, colour, (70, 70, 80, 255))
    rect(c, 22, 15, 25, 17, (80, 200, 90, 255))


def gear(c):
    document(c)
    rect(c, 11, 12, 20, 21, (80, 80, 90, 255))
    rect(c, 14, 15, 17, 18, (250, 250, 250, 255))


def script(c):
    document(c)
    rect(c, 10, 9, 13, 9, (40, 140, 40, 255))
    rect(c, 10, 13, 18, 13, (40, 140, 40, 255))


def unknown(c):
    rect(c, 7, 3, 24, 28, (230, 230, 230, 255), (120, 120, 120, 255))
    rect(c, 14, 8, 18, 18, (110, 110, 110, 255))
    rect(c, 14, 21, 18, 24, (110, 110, 110, 255))


def draw(fn, *extra):
    c = canvas()
    fn(c)
    for e in extra:
        e(c)
    return c


ICONS = {
    "folderimage": draw(folder), "openFolder": draw(folder), "homeFolder": draw(lambda c: folder(c, (230, 160, 70, 255))),
    "openHomeFolder": draw(lambda c: folder(c, (230, 160, 70, 255))), "machine": draw(machine), "openMachine": draw(machine),
    "linkfolder": draw(folder, emblem_link), "linkfile": draw(document, emblem_link), "unknownlink": draw(unknown, emblem_link),
    "badFolder": draw(lambda c: folder(c, (170, 170, 170, 255))), "CDROM": draw(lambda c: disk(c, (200, 200, 120, 255))),
    "scsi": draw(lambda c: disk(c, (160, 190, 160, 255))), "openScsi": draw(lambda c: disk(c, (160, 190, 160, 255))),
    "winchester": draw(disk), "openWinchester": draw(disk), "winchesterNTFS": draw(disk), "winchesterFAT": draw(disk),
    "nfsMount": draw(lambda c: folder(c, (120, 190, 140, 255))), "openNfsMount": draw(lambda c: folder(c, (120, 190, 140, 255))),
    "floppy": draw(lambda c: disk(c, (90, 90, 160, 255))), "openFloppy": draw(lambda c: disk(c, (90, 90, 160, 255))),
    "doc": draw(document), "defaultUnixIcon": draw(gear), "scriptfile": draw(script),
    "defaultUnknownIcon": draw(unknown), "multiple": draw(document), "emblem-symbolic-link": draw(emblem_link),
    "kelpwire": draw(lambda c: folder(c, (40, 150, 120, 255)), emblem_link),
}

if __name__ == "__main__":
    out = os.path.join("resources", "icons")
    os.makedirs(out, exist_ok=True)
    for name, pixels in ICONS.items():
        png(os.path.join(out, name + ".png"), pixels)

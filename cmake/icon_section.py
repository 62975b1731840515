#!/usr/bin/env python3
"""Appends the fixed icon section ".rhicon" to a linked Windows x64 executable.

The section holds the executable's whole resource tree, laid out for exactly
seven icon frames of fixed sizes (16 to 256 pixels), with the built-in
default picture as its first content. The resource entry of the data
directory points at it. The administrator's builder later overwrites the
section in place with another picture of the same layout, so the section's
size never changes. The layout here must match launcherIconResources in
core/launcher/icon.cpp byte for byte up to the first image; the launcher
tests check that on the built template.

Usage: icon_section.py EXE   (changes EXE in place; refuses a second run)
"""
import struct
import sys

SIZES = [16, 24, 32, 48, 64, 128, 256]
NAME = b".rhicon"
MARKER = b"RH_ICON_SLOTS_V1\0"
HEADER = 0x1D1
CHARACTERISTICS = 0x40000040
RESOURCE_DIRECTORY = 2


def dib_size(s):
    return 40 + s * (s + (s + 31) // 32) * 4


def default_picture():
    """The 256 x 256 default picture: a rounded square with a down arrow."""
    px = [(0, 0, 0, 0)] * (256 * 256)
    for y in range(20, 236):
        for x in range(20, 236):
            dx = max(44 - x, 0, x - 211)
            dy = max(44 - y, 0, y - 211)
            bar = 108 <= x <= 147 and 64 <= y <= 149
            head = 120 <= y <= 189 and abs(x - 128) <= 190 - y
            if bar or head:
                px[y * 256 + x] = (127, 169, 232, 255)
            elif dx * dx + dy * dy <= 576:
                px[y * 256 + x] = (48, 54, 65, 255)
    return px


def scaled(px, s):
    """The picture at s x s: a 4 x 4 supersampled average, alpha-weighted."""
    if s == 256:
        return px
    out = []
    for y in range(s):
        for x in range(s):
            r = g = b = a = 0
            for sy in range(4):
                for sx in range(4):
                    u = int((x + (sx + 0.5) / 4) * 256 / s)
                    v = int((y + (sy + 0.5) / 4) * 256 / s)
                    pr, pg, pb, pa = px[v * 256 + u]
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    a += pa
            if a == 0:
                out.append((0, 0, 0, 0))
            else:
                out.append((round(r / a), round(g / a), round(b / a), round(a / 16)))
    return out


def dib(px, s):
    out = bytearray(struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, s * s * 4, 0, 0, 0, 0))
    for y in range(s - 1, -1, -1):
        for x in range(s):
            r, g, b, a = px[y * s + x]
            out += bytes((b, g, r, a))
    row = (s + 31) // 32 * 4
    for y in range(s - 1, -1, -1):
        mask = bytearray(row)
        for x in range(s):
            if px[y * s + x][3] == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        out += mask
    assert len(out) == dib_size(s)
    return bytes(out)


def frame_entry(s):
    b = 0 if s == 256 else s
    return struct.pack("<BBBBHHI", b, b, 0, 0, 1, 32, dib_size(s))


def section(rva):
    picture = default_picture()
    images = [dib(scaled(picture, s), s) for s in SIZES]
    group = struct.pack("<HHH", 0, 1, len(SIZES))
    for i, s in enumerate(SIZES):
        group += frame_entry(s) + struct.pack("<H", i + 1)
    b = bytearray(HEADER)

    def table(at, n):
        struct.pack_into("<IIHHHH", b, at, 0, 0, 0, 0, 0, n)

    def entry(at, ident, target):
        struct.pack_into("<II", b, at, ident, target)

    sub = 0x80000000
    table(0, 2)
    entry(16, 3, sub | 0x020)
    entry(24, 14, sub | 0x068)
    table(0x020, 7)
    for i in range(7):
        entry(0x030 + 8 * i, i + 1, sub | (0x080 + 40 * i))
    table(0x068, 1)
    entry(0x078, 1, sub | (0x080 + 40 * 7))
    b[0x1C0:0x1C0 + len(MARKER)] = MARKER
    for k, data in enumerate(images + [group]):
        at = 0x080 + 40 * k
        table(at, 1)
        entry(at + 16, 0, at + 24)
        struct.pack_into("<IIII", b, at + 24, rva + len(b), len(data), 0, 0)
        b += data
    assert len(b) == 372977
    return bytes(b)


def align(n, a):
    return (n + a - 1) // a * a


def main(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("%s: not a PE file" % path)
    coff = pe + 4
    count, optsize = u16(coff + 2), u16(coff + 16)
    opt = coff + 20
    if u16(opt) != 0x20B:
        sys.exit("%s: not a 64-bit image" % path)
    salign, falign = u32(opt + 32), u32(opt + 36)
    headers = u32(opt + 60)
    if u32(opt + 108) <= RESOURCE_DIRECTORY:
        sys.exit("%s: no resource directory entry" % path)
    rsrc = opt + 112 + 8 * RESOURCE_DIRECTORY
    if u32(rsrc) or u32(rsrc + 4):
        sys.exit("%s: already has resources" % path)
    table = opt + optsize
    end_va = 0
    first_raw = headers
    for i in range(count):
        at = table + 40 * i
        if data[at:at + 8].rstrip(b"\0") == NAME:
            sys.exit("%s: already has %s" % (path, NAME.decode()))
        vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, at + 8)
        end_va = max(end_va, va + max(vsize, rawsize))
        if rawsize:
            first_raw = min(first_raw, raw)
    new = table + 40 * count
    if new + 40 > min(headers, first_raw) or any(data[new:new + 40]):
        sys.exit("%s: no room for another section header" % path)
    rva = align(end_va, salign)
    content = section(rva)
    raw = align(len(data), falign)
    if raw > rva:
        # Data after the sections (a symbol table): tools that map the file
        # by addresses could not place the section. Link with -s.
        sys.exit("%s: data after the last section; link it stripped" % path)
    data += bytes(raw - len(data))
    data += content + bytes(align(len(content), falign) - len(content))
    struct.pack_into("<8sIIIIIIHHI", data, new, NAME, len(content), rva,
                     align(len(content), falign), raw, 0, 0, 0, 0, CHARACTERISTICS)
    struct.pack_into("<H", data, coff + 2, count + 1)
    struct.pack_into("<I", data, opt + 56, align(rva + len(content), salign))
    struct.pack_into("<II", data, rsrc, rva, len(content))
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])

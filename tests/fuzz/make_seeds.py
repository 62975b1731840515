#!/usr/bin/env python3
"""Writes the binary seed inputs of the fuzz targets into
tests/fixtures/fuzz/seeds/: small launcher images, trailers, version slots,
icon files and pictures, laid out as the program's own writers lay them out.
The text seeds there are written by hand. Run it again after a format
changes; the files it writes are committed.

Usage: make_seeds.py
"""
import hashlib
import os
import struct
import subprocess
import io
import sys
import zipfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = os.path.join(ROOT, "tests", "fixtures", "fuzz", "seeds")
MAGICS = [b"TORVALEMPHIRACFG1", b"TORVALEMPHIRACFG2", b"TORVALEMPHIRACFG3"]
KEYS_MAGIC = b"TORVALEMPHIRAKEY1"
BUILD_MAGIC = b"\xffKestrune build\x01"
PROGRAM = b"torvalemphira/cmd/launcher"


def write(target, name, data):
    os.makedirs(os.path.join(SEEDS, target), exist_ok=True)
    with open(os.path.join(SEEDS, target, name), "wb") as f:
        f.write(data)


def slot(version):
    s = bytearray(b" " * 110)
    head = b"\0RH_RELEASE:" + version + b":END_RELEASE\0"
    s[: len(head)] = head[:110]
    s[89:] = b"\0RH_VERSION_SLOT_END\0"
    return bytes(s)


def trailer(urls, fallback, version=None):
    text = b"\n".join(urls)
    if version is None:
        version = 2 if len(urls) == 1 else 3
    payload = text if version == 1 else bytes([1 if fallback else 0]) + text
    return (payload + struct.pack("<I", len(payload)) + hashlib.sha256(payload).digest() +
            MAGICS[version - 1])


def key_record(count):
    """The release keys record a builder puts before the trailer: "Ed", an
    8-byte key id and a 32-byte key per key."""
    payload = b"".join(b"Ed" + bytes([i + 1] * 8) + bytes(range(i, i + 32)) for i in range(count))
    return payload + struct.pack("<I", len(payload)) + hashlib.sha256(payload).digest() + KEYS_MAGIC


def align(n, a):
    return (n + a - 1) // a * a


def pe(sections):
    """A minimal PE32+ image: DOS header, COFF header, optional header with
    16 data directories, the section table and the sections' raw data."""
    file_align, section_align = 0x200, 0x1000
    headers = 0x40 + 4 + 20 + 240 + 40 * len(sections)
    raw = align(headers, file_align)
    rva = section_align
    table, body = b"", b""
    for name, data, chars in sections:
        size = align(len(data), file_align)
        table += struct.pack("<8sIIIIIIHHI", name, len(data), rva, size, raw, 0, 0, 0, 0, chars)
        body += data + b"\0" * (size - len(data))
        raw += size
        rva += align(len(data), section_align)
    dos = b"MZ" + b"\0" * 0x3A + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, len(sections), 0, 0, 0, 240, 0x22)
    opt = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0, 0, 0, 0x1000, 0x1000,
                      0x140000000, section_align, file_align, 6, 0, 0, 0, 6, 0, 0, rva,
                      align(headers, file_align), 0, 2, 0x8160, 0x100000, 0x1000, 0x100000,
                      0x1000, 0, 16)
    opt += b"\0" * (16 * 8)
    image = dos + b"PE\0\0" + coff + opt + table
    return image + b"\0" * (align(headers, file_align) - len(image)) + body


def png(width, height, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main():
    rdata = b"".join(m + b"\0" for m in MAGICS) + b"\0" * 16 + slot(b"1") + b"\0" * 32
    kbuild = BUILD_MAGIC + struct.pack("<H", len(PROGRAM)) + PROGRAM
    template = pe([(b".text", b"\xc3" * 16, 0x60000020), (b".rdata", rdata, 0x40000040),
                   (b".kbuild", kbuild, 0x40000040)])
    write("launcher_image", "template-no-icon.pe", template)
    path = os.path.join(SEEDS, "launcher_image", "template.pe")
    with open(path, "wb") as f:
        f.write(template)
    subprocess.run([sys.executable, os.path.join(ROOT, "cmake", "icon_section.py"), path], check=True)
    with open(path, "rb") as f:
        with_icon = f.read()
    one = [b"https://cdn.example.com/upd/sets.cfg"]
    two = one + [b"http://mirror.example.net:8080/sets.cfg"]
    write("launcher_image", "launcher-two-urls.pe", template + trailer(two, True))

    write("trailer", "v1.bin", b"MZ content" + trailer(one, False, 1))
    write("trailer", "v2.bin", b"MZ content" + trailer(one, True))
    write("trailer", "v3.bin", b"MZ content" + trailer(two, False))
    write("trailer", "padded.bin", template + trailer(one, False) + b"\0" * 3)
    write("trailer", "v3-one-key.bin", b"MZ content" + key_record(1) + trailer(two, True))
    write("trailer", "v2-two-keys.bin", b"MZ content" + key_record(2) + trailer(one, False))

    write("version_stamp", "one.bin", slot(b"1"))
    write("version_stamp", "beta.bin", slot(b"1.2.3-beta_4"))
    write("version_stamp", "longest.bin", slot(b"v" * 64))
    write("version_stamp", "space.bin", slot(b"1 2"))

    # The icon section's images are the icon file's images: take the icon
    # file back out of the section the script appended.
    section = with_icon[-372977 - (align(372977, 0x200) - 372977):][:372977]
    sizes = [16, 24, 32, 48, 64, 128, 256]
    images = section[0x1D1:0x1D1 + sum(40 + s * (s + (s + 31) // 32) * 4 for s in sizes)]
    ico = struct.pack("<HHH", 0, 1, 7)
    offset = 6 + 16 * 7
    for s in sizes:
        n = 40 + s * (s + (s + 31) // 32) * 4
        ico += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, n, offset)
        offset += n
    write("icon", "default.ico", ico + images)
    write("icon", "one-pixel.png", png(1, 1, (10, 20, 30, 255)))
    write("icon", "wide.png", png(40, 10, (200, 100, 0, 128)))
    write("background", "small.png", png(3, 2, (1, 2, 3, 255)))

    content = b"game data " * 50
    for name, method in (("stored.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            z.writestr(zipfile.ZipInfo("system/", (1980, 1, 1, 0, 0, 0)), b"")
            data = zipfile.ZipInfo("data", (1980, 1, 1, 0, 0, 0))
            data.compress_type = method
            z.writestr(data, content)
        write("archive", name, buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        link = zipfile.ZipInfo("link", (1980, 1, 1, 0, 0, 0))
        link.create_system = 3
        link.external_attr = 0o120777 << 16
        z.writestr(link, b"target")
        z.writestr("second", b"x")
    write("archive", "link-and-second.zip", buf.getvalue())


if __name__ == "__main__":
    main()

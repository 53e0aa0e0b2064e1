#!/usr/bin/env python3
"""Seeds for the viewers' and the desktop's targets: viewer_seeds.py OUT writes
OUT/pcx (PCX files of 1, 4, 8 and 24 bits behind the chunk-size byte), OUT/movieatoms (a
movie's atom tree behind the two cut bytes), OUT/sounddata (a WAVE file and a sampled 'snd '
resource) and OUT/x11clipboard (texts in UTF-8)."""
import os
import struct
import sys


def rle(row):
    out = bytearray()
    i = 0
    while i < len(row):
        run = 1
        while i + run < len(row) and row[i + run] == row[i] and run < 63:
            run += 1
        if run > 1 or row[i] >= 0xC0:
            out += bytes([0xC0 | run, row[i]])
        else:
            out.append(row[i])
        i += run
    return bytes(out)


def pcx(bits, planes, width, height, rows, palette16=b"", palette256=None, dpi=72):
    line = ((width * bits + 7) // 8 + 1) & ~1
    head = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1, bits, 0, 0, width - 1, height - 1, dpi, dpi)
    head += palette16.ljust(48, b"\0")
    head += struct.pack("<BBHHHH", 0, planes, line, 1, 0, 0)
    head = head.ljust(128, b"\0")
    body = b"".join(rle(r.ljust(line, b"\0")) for r in rows)
    tail = b"\x0C" + palette256 if palette256 is not None else b""
    return head + body + tail


def pcx_seeds():
    w, h = 8, 4
    mono = [bytes([0xAA if y % 2 else 0x55]) for y in range(h)]
    sixteen = [bytes([0xF0]) for _ in range(h * 4)]
    grey = bytes(range(0, 256)) * 3
    eight = [bytes((x * 32 + y) & 0xFF for x in range(w)) for y in range(h)]
    true_colour = []
    for y in range(h):
        for plane in range(3):
            true_colour.append(bytes((x * 30 + plane * 80) & 0xFF for x in range(w)))
    palette16 = bytes(c for i in range(16) for c in (i * 16, 255 - i * 16, i * 8))
    return [
        b"\x00" + pcx(1, 1, w, h, mono),
        b"\x05" + pcx(1, 1, w, h, mono, dpi=200),
        b"\x11" + pcx(1, 4, w, h, sixteen, palette16),
        b"\x22" + pcx(8, 1, w, h, eight, palette256=grey),
        b"\x3F" + pcx(8, 3, w, h, true_colour),
    ]


def atom(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def movie_seeds():
    ftyp = atom(b"ftyp", b"qt  " + struct.pack(">I", 0x200) + b"qt  ")
    mvhd = atom(b"mvhd", bytes(4) + struct.pack(">IIII", 0, 0, 600, 1200) + bytes(80))
    tkhd = atom(b"tkhd", bytes(4) + bytes(76) + struct.pack(">II", 64 << 16, 48 << 16))
    hdlr = atom(b"hdlr", bytes(8) + b"vide" + bytes(12))
    mdia = atom(b"mdia", hdlr)
    trak = atom(b"trak", tkhd + mdia)
    moov = atom(b"moov", mvhd + trak)
    mdat = atom(b"mdat", bytes(range(64)))
    actn = atom(b"moov", mvhd + atom(b"trak", tkhd + atom(b"mdia", atom(b"hdlr", bytes(8) + b"actn" + bytes(12)))))
    return [b"\x00\x40" + ftyp + moov + mdat, b"\xFF\xFF" + ftyp + mdat + moov, b"\x00\x10" + ftyp + actn]


def sound_seeds():
    samples = bytes(128 + (40 if (i // 10) % 2 else -40) for i in range(400))
    fmt = struct.pack("<HHIIHH", 1, 1, 11025, 11025, 1, 8)
    wave = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    riff = b"RIFF" + struct.pack("<I", len(wave)) + wave
    header = struct.pack(">IIIIIBB", 0, len(samples), 0x56EE8BA3, 0, 0, 0, 60)
    snd = struct.pack(">HHHIHHHI", 1, 1, 5, 0x80, 1, 0x8051, 0, 20) + header + samples
    stereo = struct.pack("<HHIIHH", 1, 2, 22050, 88200, 4, 16)
    wave16 = b"WAVE" + b"fmt " + struct.pack("<I", len(stereo)) + stereo + b"data" + struct.pack("<I", 64) + bytes(64)
    return [riff, snd, b"RIFF" + struct.pack("<I", len(wave16)) + wave16]


def clipboard_seeds():
    return ["Plain text\nin two lines".encode(), "Café – “quoted” €5".encode(), "\u00e9\u4e2d\U0001F600\r\n".encode(),
            b"\xc3\x28 broken \xe2\x82"]


def main():
    out = sys.argv[1]
    for name, seeds in (("pcx", pcx_seeds()), ("movieatoms", movie_seeds()), ("sounddata", sound_seeds()),
                        ("x11clipboard", clipboard_seeds())):
        os.makedirs(os.path.join(out, name), exist_ok=True)
        for i, data in enumerate(seeds):
            with open(os.path.join(out, name, "seed-%02d" % i), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

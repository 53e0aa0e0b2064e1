"""Colour icons ('cicn') for resource manifests: an icon drawn as character rows (one character
a pixel, '.' transparent, any other a key of the palette) becomes an 8-bit colour icon with its
mask and one-bit image. The palette maps keys to 16-bit RGB triples, in colour-table order."""
import struct

# The greys of a button face, in colour-table order; scripts add their own colours after them.
FACE_PALETTE = {
    "w": (0xFFFF, 0xFFFF, 0xFFFF),  # white
    "k": (0x0000, 0x0000, 0x0000),  # black
    "g": (0x8080, 0x8080, 0x8080),  # shadow grey
    "l": (0xC0C0, 0xC0C0, 0xC0C0),  # face grey
    "d": (0x4040, 0x4040, 0x4040),  # dark grey
}


def cicn_bytes(rows, palette):
    order = list(palette)
    height, width = len(rows), len(rows[0])
    assert all(len(r) == width for r in rows)
    pix_row = (width + 1) & ~1
    bit_row = ((width + 15) // 16) * 2
    bounds = struct.pack(">4h", 0, 0, height, width)
    pixmap = (struct.pack(">IH", 0, 0x8000 | pix_row) + bounds + struct.pack(">hhI", 0, 0, 0)
              + struct.pack(">II", 0x00480000, 0x00480000) + struct.pack(">hhhh", 0, 8, 1, 8)
              + struct.pack(">III", 0, 0, 0))
    assert len(pixmap) == 50
    mask_map = struct.pack(">IH", 0, bit_row) + bounds
    icon_map = struct.pack(">IH", 0, bit_row) + bounds
    head = pixmap + mask_map + icon_map + struct.pack(">I", 0)
    assert len(head) == 82

    def bits(pred):
        out = b""
        for r in rows:
            row = bytearray(bit_row)
            for x, ch in enumerate(r):
                if pred(ch):
                    row[x // 8] |= 0x80 >> (x % 8)
            out += bytes(row)
        return out

    mask = bits(lambda ch: ch != ".")
    image = bits(lambda ch: ch in "kdg")
    table = struct.pack(">IHH", 0, 0, len(order) - 1)
    for i, key in enumerate(order):
        table += struct.pack(">4H", i, *palette[key])
    pixels = b""
    for r in rows:
        row = bytearray(pix_row)
        for x, ch in enumerate(r):
            row[x] = order.index(ch) if ch != "." else 0
        pixels += bytes(row)
    return head + mask + image + table + pixels

"""Converts an X window dump (xwd's output, TrueColor ZPixmap) to a PNG file."""
import struct
import zlib


def _shift(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift, mask


def xwd_to_png(xwd: bytes, png_path):
    header_size, = struct.unpack(">I", xwd[:4])
    fields = struct.unpack(">25I", xwd[:100])
    (_, _, _, depth, width, height, _, byte_order, _, _, _, bits_per_pixel, bytes_per_line,
     _, red_mask, green_mask, blue_mask, _, _, ncolors, _, _, _, _, _) = fields
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"unsupported xwd: {bits_per_pixel} bits per pixel, depth {depth}")
    data = xwd[header_size + ncolors * 12:]
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"
    (rs, rm), (gs, gm), (bs, bm) = _shift(red_mask), _shift(green_mask), _shift(blue_mask)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        line = data[y * bytes_per_line:(y + 1) * bytes_per_line]
        for x in range(width):
            chunk = line[x * step:x * step + step]
            pixel = int.from_bytes(chunk, "little" if order == "<" else "big")
            rows += bytes((((pixel >> rs) & rm) * 255 // rm, ((pixel >> gs) & gm) * 255 // gm,
                           ((pixel >> bs) & bm) * 255 // bm))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(png_path, "wb") as f:
        f.write(png)

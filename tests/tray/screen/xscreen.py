"""The X server's picture of the screen, read from outside Wine with xwd."""
import struct
import subprocess


class Picture:
    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels  # 0xRRGGBB, row by row

    def crop(self, x, y, w, h):
        out = []
        for row in range(max(y, 0), min(y + h, self.height)):
            base = row * self.width
            out.extend(self.pixels[base + max(x, 0):base + min(x + w, self.width)])
        return out


def read_root(display=None):
    """The whole screen as the X server holds it (xwd -root)."""
    cmd = ["xwd", "-root", "-silent"]
    if display:
        cmd += ["-display", display]
    data = subprocess.run(cmd, check=True, capture_output=True, timeout=30).stdout
    return parse_xwd(data)


def parse_xwd(data):
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, _fmt, depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bits_per_pixel, bytes_per_line, _vclass, red_mask, green_mask, blue_mask, _bits_rgb, _entries,
     ncolors) = fields[:20]
    if version != 7 or bits_per_pixel not in (24, 32) or depth != 24:
        raise ValueError("unexpected xwd picture: version %d, %d bits per pixel, depth %d"
                         % (version, bits_per_pixel, depth))
    start = header_size + ncolors * 12
    order = "<" if byte_order == 0 else ">"
    shifts = [(m, (m & -m).bit_length() - 1) for m in (red_mask, green_mask, blue_mask)]
    step = bits_per_pixel // 8
    pixels = []
    for row in range(height):
        line = data[start + row * bytes_per_line:start + row * bytes_per_line + width * step]
        for at in range(0, width * step, step):
            v = int.from_bytes(line[at:at + step], "little" if order == "<" else "big")
            r, g, b = (((v & m) >> s) & 0xFF for m, s in shifts)
            pixels.append((r << 16) | (g << 8) | b)
    return Picture(width, height, pixels)


def mean_level(pixels):
    """Mean brightness of the pixels, 0 (black) to 1 (white)."""
    if not pixels:
        return 0.0
    total = 0
    for p in pixels:
        total += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)
    return total / (len(pixels) * 765.0)


def save_png(path, width, height, pixels):
    """Writes 0xRRGGBB pixels (row by row) as an RGB PNG file."""
    import zlib
    raw = bytearray()
    for row in range(height):
        raw.append(0)
        for p in pixels[row * width:(row + 1) * width]:
            raw += bytes(((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
        f.write(chunk(b"IEND", b""))

#!/usr/bin/env python3
"""Writes the sample About-box bitmaps (24-bit BMP) beside this script.

They stand in for the host's own artwork: plain shapes and a few letters of a tiny built-in
pixel font. Sizes are chosen so that the About box shows its rules: MAINTITLE differs from the
design size of its image (AutoSize), LOGINLOGOC is larger than its image (cut off).
Run it again only when the pictures should change; the .bmp files are kept in the repository.
"""
import os
import struct

FONT = {  # 5x7, rows top to bottom
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    " ": ["00000"] * 7,
}


class Canvas:
    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.pixels = [[background] * width for _ in range(height)]

    def rect(self, left, top, right, bottom, colour):
        for y in range(max(top, 0), min(bottom, self.height)):
            for x in range(max(left, 0), min(right, self.width)):
                self.pixels[y][x] = colour

    def disc(self, cx, cy, radius, colour):
        for y in range(self.height):
            for x in range(self.width):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.pixels[y][x] = colour

    def text(self, left, top, words, colour, scale=1):
        x = left
        for ch in words:
            for row, bits in enumerate(FONT[ch]):
                for col, bit in enumerate(bits):
                    if bit == "1":
                        self.rect(x + col * scale, top + row * scale,
                                  x + (col + 1) * scale, top + (row + 1) * scale, colour)
            x += 6 * scale

    def save(self, path):
        stride = (self.width * 3 + 3) & ~3
        body = bytearray()
        for row in reversed(self.pixels):  # bottom-up
            line = bytearray()
            for (r, g, b) in row:
                line += bytes((b, g, r))
            line += b"\0" * (stride - len(line))
            body += line
        header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(body),
                           3780, 3780, 0, 0)
        with open(path, "wb") as f:
            f.write(header + info + body)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    navy, white, orange, sky = (20, 40, 110), (255, 255, 255), (240, 140, 20), (253, 247, 240)

    logo = Canvas(82, 19, navy)
    logo.disc(9, 9, 6, orange)
    logo.text(20, 6, "KESTRANE", white)
    logo.save(os.path.join(here, "logo.bmp"))

    title = Canvas(320, 40, sky)
    title.rect(0, 36, 320, 40, navy)
    title.text(4, 4, "SAMPLE TITLE", navy, scale=4)
    title.save(os.path.join(here, "maintitle.bmp"))

    mark = Canvas(80, 80, white)
    mark.rect(0, 0, 62, 64, navy)
    mark.disc(31, 32, 20, orange)
    mark.rect(62, 64, 80, 80, (200, 0, 0))  # only seen when the image is not cut off
    mark.save(os.path.join(here, "loginlogoc.bmp"))


if __name__ == "__main__":
    main()

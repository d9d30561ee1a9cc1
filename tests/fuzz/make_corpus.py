#!/usr/bin/python3
"""Writes the fuzzers' seed corpus: small images of every format and kind the
decoder reads (and a few it refuses), and inputs for the PNG round trip.
Run from anywhere; it rewrites tests/fuzz/corpus/."""
import io
import pathlib
import random
import shutil
import struct
import zlib

from PIL import Image

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"


def picture(mode, size=(24, 16), seed=1):
    rng = random.Random(seed)
    image = Image.new("RGBA", size)
    # Smooth gradients with some noise, so encoders use several paths.
    image.putdata([(x * 10 % 256, y * 15 % 256, rng.randrange(256), 128 + x * 5 % 128)
                   for y in range(size[1]) for x in range(size[0])])
    if mode == "P":
        return image.convert("RGB").quantize(16)
    return image.convert(mode)


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def decode_seeds():
    seeds = {
        "png_rgba.png": encoded(picture("RGBA"), "PNG"),
        "png_rgb.png": encoded(picture("RGB"), "PNG"),
        "png_grey.png": encoded(picture("L"), "PNG"),
        "png_grey16.png": encoded(picture("L").convert("I").point(lambda v: v * 257).convert("I;16"), "PNG"),
        "png_palette.png": encoded(picture("P"), "PNG"),
        "png_interlaced.png": encoded(picture("RGB"), "PNG", interlace=1),
        "png_wide.png": encoded(picture("RGB", (300, 2)), "PNG"),
        "jpeg_baseline.jpg": encoded(picture("RGB"), "JPEG", quality=80),
        "jpeg_progressive.jpg": encoded(picture("RGB"), "JPEG", quality=80, progressive=True),
        "jpeg_grey.jpg": encoded(picture("L"), "JPEG"),
        "jpeg_cmyk.jpg": encoded(picture("CMYK"), "JPEG"),
        "jpeg_subsampled.jpg": encoded(picture("RGB", (40, 24)), "JPEG", subsampling=2),
        "bmp_rgb.bmp": encoded(picture("RGB"), "BMP"),
        "bmp_palette.bmp": encoded(picture("P"), "BMP"),
        "bmp_mono.bmp": encoded(picture("1"), "BMP"),
        "gif.gif": encoded(picture("P"), "GIF"),
        "gif_interlaced.gif": encoded(picture("P"), "GIF", interlace=True),
        "gif_transparent.gif": encoded(picture("P"), "GIF", transparency=0),
        "tga.tga": encoded(picture("RGB"), "TGA"),
        "tga_rle.tga": encoded(picture("RGBA"), "TGA", compression="tga_rle"),
        "tga_grey_rle.tga": encoded(picture("L"), "TGA", compression="tga_rle"),
        "tga_palette.tga": encoded(picture("P"), "TGA"),
        "tiff.tif": encoded(picture("RGBA"), "TIFF"),
        "tiff_lzw.tif": encoded(picture("RGB"), "TIFF", compression="tiff_lzw"),
        "tiff_packbits.tif": encoded(picture("L"), "TIFF", compression="packbits"),
        "webp_lossless.webp": encoded(picture("RGBA"), "WEBP", lossless=True),
        "webp_lossy.webp": encoded(picture("RGB"), "WEBP", quality=60),
        "pbm.pbm": encoded(picture("1"), "PPM"),
        "pgm.pgm": encoded(picture("L"), "PPM"),
        "ppm.ppm": encoded(picture("RGB"), "PPM"),
        "xbm.xbm": encoded(picture("1"), "XBM"),
        "ico.ico": encoded(picture("RGBA", (16, 16)), "ICO"),
    }
    # BMP with 8-bit run-length data, which PIL does not write.
    width, height = 8, 4
    rows = b"".join(bytes([8, y * 40, 0, 0]) for y in range(height)) + b"\x00\x01"
    palette = b"".join(bytes([i, i, i, 0]) for i in range(256))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(rows), 2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    seeds["bmp_rle8.bmp"] = b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows
    seeds.update(stored_png_seeds())
    return seeds


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def stored_png(size, bit_depth, colour_type, channels, seed):
    """A PNG whose rows, each with one of the five filters in turn, are in
    stored zlib blocks: mutations of its filter and sample bytes inflate as they
    are, and the decode fuzzer makes the stream's checksum right again."""
    rng = random.Random(seed)
    row_bytes = size[0] * channels * bit_depth // 8
    rows = b"".join(bytes([y % 5]) + bytes(rng.randrange(256) for _ in range(row_bytes)) for y in range(size[1]))
    header = struct.pack(">IIBBBBB", size[0], size[1], bit_depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows, 0))
            + png_chunk(b"IEND", b""))


def stored_png_seeds():
    return {
        "png_stored_rgba.png": stored_png((24, 16), 8, 6, 4, 1),
        "png_stored_grey16.png": stored_png((24, 16), 16, 0, 1, 2),
        "png_stored_grey_alpha.png": stored_png((24, 16), 8, 4, 2, 3),
        "png_stored_rgb16.png": stored_png((12, 10), 16, 2, 3, 4),
    }


def round_trip_seeds():
    # Width, height and format bytes, then pixel bytes (see fuzz_png_round_trip.cpp).
    rng = random.Random(7)
    seeds = {}
    for format_index in range(8):
        for name, fill in (("noise", bytes(rng.randrange(256) for _ in range(256))),
                           ("opaque", bytes([40, 90, 200, 255] * 16)),
                           ("grey", bytes([77, 77, 77, 255] * 16))):
            seeds[f"format{format_index}_{name}"] = bytes([23, 11, format_index]) + fill
    return seeds


def write(folder, seeds):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write(CORPUS / "decode", decode_seeds())
    write(CORPUS / "png_round_trip", round_trip_seeds())

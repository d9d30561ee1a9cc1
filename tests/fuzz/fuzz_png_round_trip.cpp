// Encodes an image made from the input with the project's PNG encoder and
// decodes it with libspng, which the encoder does not use: every pixel must
// come back exactly, at 8 or 16 bits as the source had.
#include "pipeline/image.h"
#include "pipeline/png_encoder.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <spng.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    // The message goes out before abort, whose signal libFuzzer reports as a crash and saves the
    // input for.
    std::fprintf(stderr, "PNG round trip broke: %s\n", what);
    std::abort();
}

// The source formats an image reaches the encoder in: renders, decoded
// images and what callers convert.
constexpr QImage::Format kFormats[] = {
    QImage::Format_RGBA8888,   QImage::Format_RGBA64,      QImage::Format_ARGB32, QImage::Format_RGB32,
    QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_RGB888, QImage::Format_RGBA64_Premultiplied,
};
constexpr size_t kHeaderBytes = 3;
// Caps an image at 96 x 96 pixels, so the widest format here, 8 bytes a pixel, takes at most
// 73,728 bytes.
constexpr int kMaxSide = 96;

// First bytes: width, height, format; the rest fills the pixels, repeated.
QImage imageFrom(const uint8_t* data, size_t size)
{
    // Adding 1 after the remainder keeps both sides in 1..96, so no image is empty: a byte of 200
    // gives 200 % 96 = 8, hence a side of 9.
    const int width = 1 + data[0] % kMaxSide;
    const int height = 1 + data[1] % kMaxSide;
    const QImage::Format format = kFormats[data[2] % std::size(kFormats)];
    QImage image(width, height, format);
    const uint8_t* fill = data + kHeaderBytes;
    const size_t fillSize = size - kHeaderBytes;
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        // bytesPerLine() takes in the padding that aligns each row to 4 bytes, so padding uses up
        // fill bytes too: an RGB888 row 5 pixels wide has 15 pixel bytes and 1 of padding.
        uchar* row = image.scanLine(y);
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            row[x] = fillSize ? fill[at++ % fillSize] : 0;
    }
    return image;
}

struct SpngContext {
    spng_ctx* context = spng_ctx_new(0);
    ~SpngContext() { spng_ctx_free(context); }
};

QImage decodedWithSpng(const QByteArray& png, bool deep)
{
    SpngContext decoder;
    if (!decoder.context || spng_set_png_buffer(decoder.context, png.constData(), size_t(png.size())) != 0)
        fail("libspng refused the buffer");
    spng_ihdr header{};
    if (spng_get_ihdr(decoder.context, &header) != 0)
        fail("libspng cannot read the header");
    // Both libspng formats have the channel order and sample size of the QImage format chosen
    // below, so its output can land in the image unconverted.
    const int format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    size_t length = 0;
    if (spng_decoded_image_size(decoder.context, format, &length) != 0)
        fail("libspng cannot size the image");
    QImage image(int(header.width), int(header.height), deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // The sizes must agree before decoding, because `length` is also the room libspng is told it
    // has in the image. Rows of 4 or 8 bytes a pixel need no padding, so equal sizes also mean
    // equal row layouts.
    if (size_t(image.sizeInBytes()) != length)
        fail("decoded size differs");
    if (spng_decode_image(decoder.context, image.bits(), length, format, SPNG_DECODE_TRNS) != 0)
        fail("libspng refused the encoder's output");
    return image;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // imageFrom reads three bytes unconditionally. An input of exactly three passes and gives an
    // image of zeros.
    if (size < kHeaderBytes)
        return 0;
    const QImage source = imageFrom(data, size);
    // The expectation is converted by Qt alone, so source formats such as premultiplied or RGB888
    // are compared in the format keptFormat names.
    const QImage expected = source.convertToFormat(vuredare::keptFormat(source.format()));
    const QByteArray png = vuredare::encodePng(source);
    if (png.isEmpty())
        fail("the encoder yielded nothing");
    const QImage decoded = decodedWithSpng(png, expected.format() == QImage::Format_RGBA64);
    if (decoded.size() != expected.size())
        fail("size changed");
    // Sizes are known to match here, so each row can be compared over the expected width.
    for (int y = 0; y < expected.height(); ++y) {
        if (std::memcmp(decoded.constScanLine(y), expected.constScanLine(y),
                        size_t(expected.width()) * (expected.depth() / 8))
            != 0)
            fail("pixels changed");
    }
    return 0;
}

// PNG through libspng: every chunk's checksum and the zlib stream's are
// checked, a cut file is an error, and rows arrive one at a time, so a large
// 16-bit scan is kept at its capped size without ever being held whole.
// 16-bit sources stay 16-bit.
#include "pipeline/capped_rows.h"
#include "pipeline/decode_internal.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <spng.h>

namespace vuredare::detail {

namespace {

constexpr int kDeepBitDepth = 16;
constexpr int kGreyColourType = 0;
constexpr int kShallowBitDepth = 8;
constexpr uchar kOpaque = 255;

struct FreeContext {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, FreeContext>;

QString reasonFor(int error, QSize size)
{
    return error == SPNG_EMEM ? notEnoughMemoryReason(size) : damagedReason();
}

// Interlaced rows arrive pass by pass, each filling part of a row, so those
// images are decoded whole first.
Result<QImage> decodeInterlaced(spng_ctx* context, QSize size, QImage::Format format, int spngFormat, int longestSide)
{
    QImage full(size, format);
    if (full.isNull())
        return Result<QImage>::failure(notEnoughMemoryReason(size));
    int error = spng_decode_image(context, full.bits(), size_t(full.sizeInBytes()), spngFormat, SPNG_DECODE_TRNS);
    if (error == 0)
        error = spng_decode_chunks(context);
    if (error != 0)
        return Result<QImage>::failure(reasonFor(error, size));
    Result<CappedRows> started = CappedRows::start(size, format, longestSide);
    if (!started.ok())
        return Result<QImage>::failure(started.error());
    CappedRows& rows = started.value();
    const size_t rowBytes = size_t(full.bytesPerLine());
    for (int y = 0; y < size.height(); ++y) {
        std::memcpy(rows.row(), full.constScanLine(y), rowBytes);
        rows.rowDone();
    }
    return rows.finish();
}

// Grey rows as they are in the file, each widened here to opaque RGBA:
// libspng's own conversion to RGBA takes a third of the decode.
bool decodesAsGrey(spng_ctx* context, const spng_ihdr& header)
{
    spng_trns transparency{};
    return header.color_type == kGreyColourType && header.bit_depth == kShallowBitDepth
        && spng_get_trns(context, &transparency) == SPNG_ECHUNKAVAIL;
}

void widenGrey(const uchar* grey, int width, uchar* rgba)
{
    for (int x = 0; x < width; ++x, rgba += 4) {
        rgba[0] = rgba[1] = rgba[2] = grey[x];
        rgba[3] = kOpaque;
    }
}

Result<QImage> decodeProgressively(spng_ctx* context, QSize size, QImage::Format format, int spngFormat, int longestSide)
{
    Result<CappedRows> started = CappedRows::start(size, format, longestSide);
    if (!started.ok())
        return Result<QImage>::failure(started.error());
    CappedRows& rows = started.value();
    int error = spng_decode_image(context, nullptr, 0, spngFormat, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error != 0)
        return Result<QImage>::failure(reasonFor(error, size));
    const bool grey = spngFormat == SPNG_FMT_G8;
    std::vector<uchar> greyRow(grey ? size_t(size.width()) : 0);
    const size_t rowBytes = grey ? greyRow.size() : size_t(size.width()) * (format == QImage::Format_RGBA64 ? 8 : 4);
    for (int y = 0; y < size.height(); ++y) {
        error = spng_decode_row(context, grey ? greyRow.data() : rows.row(), rowBytes);
        if (grey && (error == 0 || error == SPNG_EOI))
            widenGrey(greyRow.data(), size.width(), rows.row());
        // The last row reports the end of the image instead of success.
        if (error != 0 && !(error == SPNG_EOI && y == size.height() - 1))
            return Result<QImage>::failure(reasonFor(error, size));
        rows.rowDone();
    }
    // The last row can come before the end of its chunk: read on to IEND so
    // that a file cut in a checksum or a later chunk is refused too.
    if (const int end = spng_decode_chunks(context); end != 0)
        return Result<QImage>::failure(reasonFor(end, size));
    return rows.finish();
}

} // namespace

Result<QImage> decodePng(const QByteArray& bytes, DecodeRun& run)
{
    const Context context(spng_ctx_new(0));
    if (!context)
        return Result<QImage>::failure(notEnoughMemoryReason(QSize()));
    spng_set_png_buffer(context.get(), bytes.constData(), size_t(bytes.size()));
    spng_ihdr header{};
    if (const int error = spng_get_ihdr(context.get(), &header))
        return Result<QImage>::failure(reasonFor(error, QSize()));
    // PNG sides are below 2^31, so they fit an int.
    const QSize size(int(header.width), int(header.height));
    if (const Status fits = checkSourceSize(size); !fits.ok())
        return Result<QImage>::failure(fits.error());
    run.sourceSize = size;
    const bool deep = header.bit_depth == kDeepBitDepth;
    const QImage::Format format = deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    const int spngFormat = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    if (header.interlace_method)
        return decodeInterlaced(context.get(), size, format, spngFormat, run.longestSide);
    return decodeProgressively(context.get(), size, format, decodesAsGrey(context.get(), header) ? SPNG_FMT_G8 : spngFormat,
                               run.longestSide);
}

} // namespace vuredare::detail

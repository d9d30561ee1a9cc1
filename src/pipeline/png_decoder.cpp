// PNG through libspng: every chunk's checksum and the zlib stream's are
// checked, a cut file is an error, and rows arrive one at a time, so a large
// 16-bit scan is kept at its capped size without ever being held whole.
// 16-bit sources stay 16-bit, and opaque grey can stay one channel. Plain
// files that are not too large and check out are inflated whole instead
// (png_whole_stream.h), into the same pixels.
#include "pipeline/capped_rows.h"
#include "pipeline/decode_internal.h"
#include "pipeline/png_whole_stream.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// An opaque grey file: grey without a transparent level, 8 or 16 bits.
bool isOpaqueGrey(spng_ctx* context, const spng_ihdr& header)
{
    spng_trns transparency{};
    return header.color_type == kGreyColourType
        && (header.bit_depth == kShallowBitDepth || header.bit_depth == kDeepBitDepth)
        && spng_get_trns(context, &transparency) == SPNG_ECHUNKAVAIL;
}

void widenGrey(const uchar* grey, int width, uchar* rgba)
{
    for (int x = 0; x < width; ++x, rgba += 4) {
        rgba[0] = rgba[1] = rgba[2] = grey[x];
        rgba[3] = kOpaque;
    }
}

// Decodes the image a row at a time in `spngFormat`: each row goes to
// `rowAt()`, `rowBytes` long, and `rowDone()` follows it.
template <typename RowAt, typename RowDone>
Status decodeRows(spng_ctx* context, QSize size, int spngFormat, size_t rowBytes, RowAt rowAt, RowDone rowDone)
{
    int error = spng_decode_image(context, nullptr, 0, spngFormat, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error != 0)
        return Status::failure(reasonFor(error, size));
    for (int y = 0; y < size.height(); ++y) {
        error = spng_decode_row(context, rowAt(), rowBytes);
        // The last row reports the end of the image instead of success.
        if (error != 0 && !(error == SPNG_EOI && y == size.height() - 1))
            return Status::failure(reasonFor(error, size));
        rowDone();
    }
    // The last row can come before the end of its chunk: read on to IEND so
    // that a file cut in a checksum or a later chunk is refused too.
    if (const int end = spng_decode_chunks(context); end != 0)
        return Status::failure(reasonFor(end, size));
    return success();
}

// Rows of `format` (libspng's `spngFormat`) into the kept image, capped
// on the way.
Result<QImage> decodeProgressively(spng_ctx* context, QSize size, QImage::Format format, int spngFormat, int longestSide)
{
    Result<CappedRows> started = CappedRows::start(size, format, longestSide);
    if (!started.ok())
        return Result<QImage>::failure(started.error());
    CappedRows& rows = started.value();
    const size_t rowBytes = size_t(size.width()) * size_t(QImage::toPixelFormat(format).bitsPerPixel() / 8);
    const Status decoded = decodeRows(
        context, size, spngFormat, rowBytes, [&] { return rows.row(); }, [&] { rows.rowDone(); });
    if (!decoded.ok())
        return Result<QImage>::failure(decoded.error());
    return rows.finish();
}

// Grey rows as they are in the file, each widened here to opaque RGBA:
// libspng's own conversion to RGBA takes a third of the decode.
Result<QImage> decodeWidenedGrey(spng_ctx* context, QSize size, int longestSide)
{
    Result<CappedRows> started = CappedRows::start(size, QImage::Format_RGBA8888, longestSide);
    if (!started.ok())
        return Result<QImage>::failure(started.error());
    CappedRows& rows = started.value();
    std::vector<uchar> greyRow(size_t(size.width()));
    const Status decoded = decodeRows(
        context, size, SPNG_FMT_G8, greyRow.size(), [&] { return greyRow.data(); },
        [&] {
            widenGrey(greyRow.data(), size.width(), rows.row());
            rows.rowDone();
        });
    if (!decoded.ok())
        return Result<QImage>::failure(decoded.error());
    return rows.finish();
}

// The fast path, for a file without a transparent colour; nullopt leaves
// the file to the row path. libspng reads the chunks before the image data
// first, and what it refuses there fails here as it would on that path.
std::optional<Result<QImage>> decodeWholeStream(spng_ctx* context, const QByteArray& bytes, const spng_ihdr& header,
                                                QImage::Format format, int longestSide)
{
    const PngHeader plain{QSize(int(header.width), int(header.height)), header.bit_depth, header.color_type,
                          header.interlace_method != 0};
    if (const int error = spng_decode_chunks(context); error != 0)
        return Result<QImage>::failure(reasonFor(error, plain.size));
    spng_trns transparency{};
    if (spng_get_trns(context, &transparency) != SPNG_ECHUNKAVAIL)
        return std::nullopt;
    return decodePngWhole(bytes, plain, format, longestSide);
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
    const bool opaqueGrey = isOpaqueGrey(context.get(), header);
    const bool oneChannel = opaqueGrey && run.grey == GreySource::OneChannel;
    const QImage::Format kept = oneChannel ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8) : format;
    if (std::optional<Result<QImage>> whole = decodeWholeStream(context.get(), bytes, header, kept, run.longestSide))
        return *std::move(whole);
    if (!opaqueGrey)
        return decodeProgressively(context.get(), size, format, spngFormat, run.longestSide);
    // The grey samples as they are in the file (16-bit ones in the machine's
    // byte order), or widened: 8-bit rows here, 16-bit ones by libspng.
    if (oneChannel)
        return decodeProgressively(context.get(), size, kept, deep ? SPNG_FMT_PNG : SPNG_FMT_G8, run.longestSide);
    return deep ? decodeProgressively(context.get(), size, format, spngFormat, run.longestSide)
                : decodeWidenedGrey(context.get(), size, run.longestSide);
}

} // namespace vuredare::detail

#include "batch/memory_budget.h"

#include "pipeline/tiled_render.h"

#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace vuredare::batch {

namespace {

constexpr int kDeepBytesPerPixel = 8;    // RGBA, 16 bits a channel
constexpr int kShallowBytesPerPixel = 4; // RGBA, 8 bits a channel
// Photo prep's working copy (RGBA, 8 bits) and its plane of floats.
constexpr int kPhotoPrepBytesPerPixel = 4 + 4;
// A band's pixels are held in turn by the tile's texture and framebuffer, the
// driver's copy on read-back, the band read back, the band before it with
// the encoder, and the encoder's filtered rows: about six bands' worth.
constexpr int kCopiesOfBand = 6;

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * size.height();
}

} // namespace

SourceHeader readSourceHeader(const QByteArray& bytes, int longestSide, GreySource grey)
{
    return {bytes.size(), estimateDecode(bytes, longestSide, grey)};
}

ConversionPeak estimateConversion(const SourceHeader& header, const ConversionShape& shape)
{
    const DecodeEstimate& decode = header.decode;
    const QSize source = decode.size.isValid() ? decode.size : QSize(kMaxSourceSide, kMaxSourceSide);
    const qint64 kept = pixelsOf(cappedSize(source, shape.longestSide));
    const qint64 keptBytesPerPixel = decode.keptPixelBytes;
    const PixelDepth depth = shape.depth.value_or(decode.deep ? PixelDepth::Bits16 : PixelDepth::Bits8);
    const qint64 mapBytesPerPixel = depth == PixelDepth::Bits16 ? kDeepBytesPerPixel : kShallowBytesPerPixel;

    ConversionPeak peak;
    // The encoded bytes and the decoder's buffers, then the decoded image
    // beside the copy the height is made in (or photo prep's buffers).
    const qint64 heightBytes = kept * (keptBytesPerPixel + (shape.photoPrep ? kPhotoPrepBytesPerPixel : 0));
    peak.decoding = header.fileBytes + std::max(decode.peakBytes, kept * keptBytesPerPixel + heightBytes);
    // The height image and one band on its way through the stages.
    peak.afterDecoding = kept * keptBytesPerPixel + kCopiesOfBand * bandBytes(kept * mapBytesPerPixel);
    return peak;
}

qint64 physicalMemoryBytes()
{
    return qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGE_SIZE));
}

qint64 defaultMemoryBudget()
{
    return physicalMemoryBytes() / 2;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * qint64(::sysconf(_SC_PAGE_SIZE)) : 0;
}

std::optional<qint64> addressSpaceLeft()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 mapped = statm.readAll().split(' ').value(0).toLongLong() * qint64(::sysconf(_SC_PAGE_SIZE));
    return qint64(limit.rlim_cur) - mapped;
}

} // namespace vuredare::batch
